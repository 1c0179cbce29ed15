// The exported entry points, one per row of entry_points.def, each running
// the engine with its own settings and state; and the oahoa_* functions.
#include <array>
#include <cstring>

#include "engine/record_access_engine.h"
#include "entry_table/entry_point_settings.h"
#include "exports/api.h"
#include "exports/release_entry.h"
#include "oahoa/oahoa.h"
#include "services/services.h"

namespace oahoa {
namespace {

std::array<EngineState, kEntryCount> g_states{};

// Without a bound platform the engine uses the default one, if this build has one
// (oahoa_default_platform comes from the file CMake chose for the build).
[[maybe_unused]] const bool g_defaultInstalled = (services::setDefaultPlatform(&oahoa_default_platform), true);

// The name of a parameter by its position, for the message on a NULL one.
const char* parameterName(const EntryPointSettings& settings, size_t position) {
  static constexpr const char* kHead[] = {"context", "operation", "record"};
  static constexpr const char* kTail[] = {"status", "key number", "open mode"};
  if (position < 3) return kHead[position];
  const size_t fromEnd = settings.parameterCount - position;
  return fromEnd <= 3 ? kTail[3 - fromEnd] : "key buffer";
}

// Whether a C caller passed a NULL parameter.
template <typename... P>
inline bool anyNull(P*... parameters) {
  return ((parameters == nullptr) || ...);
}

// A NULL parameter: one message, no platform call, no state touched, -1.
[[gnu::cold, gnu::noinline]] int32_t refuseNull(EntryIndex index, void* const* argv) {
  const EntryPointSettings& settings = kEntryTable[static_cast<size_t>(index)];
  for (size_t i = 0; i < settings.parameterCount; ++i) {
    if (argv[i] == nullptr) {
      services::message("%s called with parameter %zu (%s) NULL; nothing was done", settings.entryName, i + 1,
                        parameterName(settings, i));
      break;
    }
  }
  return -1;
}

[[gnu::always_inline]] inline int32_t dispatch(EntryIndex index, void* const* argv) noexcept {
  const auto i = static_cast<size_t>(index);
  exports::offerCancelToCobol();  // a COBOL CANCEL of the name then releases it
  try {
    return engine::run(kEntryTable[i], g_states[i], argv);
  } catch (...) {
    services::message("%s: unexpected failure inside the call", kEntryTable[i].entryName);
    return -1;
  }
}

}  // namespace
}  // namespace oahoa

#define OAHOA_ARGS_HEAD context, operation, record
#define OAHOA_ARGS_TAIL status, key_number, open_mode
#define OAHOA_ARGS_6 OAHOA_ARGS_HEAD, OAHOA_ARGS_TAIL
#define OAHOA_ARGS_7 OAHOA_ARGS_HEAD, key_1, OAHOA_ARGS_TAIL
#define OAHOA_ARGS_8 OAHOA_ARGS_HEAD, key_1, key_2, OAHOA_ARGS_TAIL
#define OAHOA_ARGS_9 OAHOA_ARGS_HEAD, key_1, key_2, key_3, OAHOA_ARGS_TAIL
#define OAHOA_ARGS_12 OAHOA_ARGS_HEAD, key_1, key_2, key_3, key_4, key_5, key_6, OAHOA_ARGS_TAIL

#define OAHOA_ENTRY(name, parameter_count, ...)                                          \
  OAHOA_API int32_t name(OAHOA_PARAMS_##parameter_count) {                                \
    void* const argv[] = {OAHOA_ARGS_##parameter_count};                                  \
    static_assert(sizeof argv / sizeof argv[0] == parameter_count);                       \
    if (oahoa::anyNull(OAHOA_ARGS_##parameter_count)) [[unlikely]]                        \
      return oahoa::refuseNull(oahoa::EntryIndex::name, argv);                            \
    return oahoa::dispatch(oahoa::EntryIndex::name, argv);                                \
  }
#include "oahoa/entry_points.def"
#undef OAHOA_ENTRY

OAHOA_API int oahoa_bind_platform(const oahoa_platform* platform) {
  return oahoa::services::bind(platform);
}

OAHOA_API int oahoa_release_entry(const char* entry_name) {
  if (entry_name == nullptr) return -1;
  size_t index = 0;
  if (oahoa::findEntry(entry_name, &index) == nullptr) return -1;
  oahoa::engine::release(oahoa::g_states[index]);
  return 0;
}

OAHOA_API void oahoa_release_all(void) {
  for (auto& state : oahoa::g_states) oahoa::engine::release(state);
}

OAHOA_API int oahoa_entry_count(void) { return static_cast<int>(oahoa::kEntryCount); }

OAHOA_API int oahoa_entry_info(int index, const char** name, int* parameter_count, int* record_length) {
  if (index < 0 || static_cast<size_t>(index) >= oahoa::kEntryCount) return -1;
  const oahoa::EntryPointSettings& settings = oahoa::kEntryTable[static_cast<size_t>(index)];
  if (name) *name = settings.entryName;
  if (parameter_count) *parameter_count = settings.parameterCount;
  if (record_length) *record_length = settings.recordLength;
  return 0;
}
