// The subcommands of the oahoa command; each takes the words after its name
// and returns the exit status. Errors leave as UsageError or Failure.
#pragma once

namespace oahoa::cli {

int runInit(int argc, char** argv);
int runCatalog(int argc, char** argv);
int runCall(int argc, char** argv);
int runFile(int argc, char** argv);
int runLog(int argc, char** argv);
int runReport(int argc, char** argv);

}  // namespace oahoa::cli
