// The oahoa command: sets up data roots and catalogs, calls entry points and
// looks into data files and the usage log. One executable, subcommands.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "byte_escapes.h"
#include "command_line.h"
#include "commands.h"
#include "data_root.h"

namespace {

// Settles the data root, reads the options that stand before the command word, and hands the
// remaining words to that command's function. The function's return value becomes the exit status.
// Errors travel as exceptions up to main, which prints them on standard error and picks the status
// by their type, so commands need not report their own failures.
const char* kHelp =
    "usage: oahoa [--root DIR] COMMAND [ARGS] [--help]\n"
    "\n"
    "Commands:\n"
    "  init [DIR]        make a data root with its catalog and work-file directories\n"
    "  catalog ...       list, show, set, remove, import or export file definitions\n"
    "  call ENTRY ...    call one entry point of liboahoa and show what came back\n"
    "  file ...          stat, dump, load, create or verify a data file\n"
    "  log ...           the usage log as a table or a summary (--stats)\n"
    "  report ...        one HTML page of the usage, error and missing-definition logs\n"
    "\n"
    "The data root is --root DIR, else $OAHOA_DATA, else ./oahoa-data.\n"
    "`oahoa COMMAND --help` describes each command.\n"
    "Exit status: 0 success, 1 failure, 2 wrong command line; oahoa call also\n"
    "answers 3 when the entry point made no record-manager call.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace oahoa::cli;
  // Index of the first word not yet read; the option loop moves it to the command.
  int at = 1;
  try {
    // The command keeps its own default root; the library has none.
    if (const char* env = std::getenv("OAHOA_DATA"); !env || !*env) useDataRoot("oahoa-data");
    // Only words before the command are read here; later options belong to the command. An empty
    // word ends the loop too, and is then reported as an unknown command.
    while (at < argc && argv[at][0] == '-') {
      const std::string word = argv[at];
      if (word == "--help" || word == "-h") {
        std::cout << kHelp;
        return kExitOk;
      }
      if (word == "--version") {
        std::cout << "oahoa 1.0.0\n";
        return kExitOk;
      }
      // A final --root without a directory fails this test and ends up as an unknown option.
      if (word == "--root" && at + 1 < argc) {
        useDataRoot(argv[at + 1]);
        at += 2;
      } else if (word.rfind("--root=", 0) == 0) {
        // Skips the seven characters of "--root=".
        useDataRoot(word.substr(7));
        ++at;
      } else {
        throw UsageError("unknown option " + word + "; `oahoa --help` shows the usage");
      }
    }
    if (at >= argc) {
      // A missing command is an error, so the help goes to standard error here and to standard
      // output when asked for.
      std::cerr << kHelp;
      return kExitUsage;
    }
    const std::string command = argv[at];
    // For `oahoa --root d log --stats` argc is 5 and the command stands at 3, so one word is left
    // and the list starts at --stats. The command's own name is not passed on.
    const int rest = argc - at - 1;
    char** words = argv + at + 1;
    if (command == "init") return runInit(rest, words);
    if (command == "catalog") return runCatalog(rest, words);
    if (command == "call") return runCall(rest, words);
    if (command == "file") return runFile(rest, words);
    if (command == "log") return runLog(rest, words);
    if (command == "report") return runReport(rest, words);
    if (command == "help") {
      std::cout << kHelp;
      return kExitOk;
    }
    throw UsageError("unknown command \"" + command + "\"; `oahoa --help` lists the commands");
  } catch (const UsageError& e) {
    // Messages quote names and values as given; visible() keeps their control
    // and high bytes from reaching the terminal raw.
    std::fprintf(stderr, "oahoa: %s\n", visible(e.what()).c_str());
    return kExitUsage;
  } catch (const Failure& e) {
    std::fprintf(stderr, "oahoa: %s\n", visible(e.what()).c_str());
    return kExitFailed;
  } catch (const std::exception& e) {
    // Takes whatever else derives from std::exception, such as std::bad_alloc, and so has to stay
    // behind the more specific handlers. The wording sets it apart from an expected failure,
    // though the exit status is the same.
    std::fprintf(stderr, "oahoa: unexpected failure: %s\n", visible(e.what()).c_str());
    return kExitFailed;
  }
}
