// The table of the built-in service programs: name, argument count, maker.
#include "programs.h"

namespace oahoa::programs {

// Pairs each program name with its argument count and a maker; the makers are declared outside the
// unnamed namespace so that they link to definitions in other sources.
std::unique_ptr<Program> makeCatalog();
std::unique_ptr<Program> makeCreation();
std::unique_ptr<Program> makeExistence();
std::unique_ptr<Program> makeRemoval();
std::unique_ptr<Program> makeMissingDefinition();
std::unique_ptr<Program> makeErrorReport();
std::unique_ptr<Program> makeUsageStore();
std::unique_ptr<Program> makeTextCleaning();
std::unique_ptr<Program> makeLeaveAsIs();

namespace {
// A count must cover the highest argv index its program uses: Creation writes argv[6], hence 7 for
// OAHOR01.
constexpr Builtin kBuiltins[] = {
    {"SCONA02", 6, makeCatalog},
    {"Sconr995", 4, makeLeaveAsIs},
    {"SCONR01", 6, makeMissingDefinition},
    {"OAHOR01", 7, makeCreation},
    {"EXIST", 2, makeExistence},
    {"REMOVE", 2, makeRemoval},
    {"SCONR31", 4, makeErrorReport},
    {"Sconr974", 2, makeLeaveAsIs},
    {"Smena04", 7, makeUsageStore},
    {"QUITA", 3, makeTextCleaning},
};
}  // namespace

// The span points into static storage, so it stays valid after the return.
std::span<const Builtin> builtins() { return kBuiltins; }

}  // namespace oahoa::programs
