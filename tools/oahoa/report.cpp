// `oahoa report`: the usage log, errors.log and missing-definitions.log of
// the data root read once, as they stream, into one HTML page.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "data_root.h"
#include "oahoa/record_layouts.h"
#include "report_html.h"
#include "report_workload.h"
#include "usage_buffer.h"
#include "usage_log.h"

namespace oahoa::cli {
namespace {

const char* kReportHelp =
    "usage: oahoa report [--since TIME] [--until TIME] [--entry NAME] [-o FILE] [--root DIR]\n"
    "\n"
    "Writes one HTML page of the data root's usage.log, errors.log and\n"
    "missing-definitions.log: the span, the calls over time by entry point, with\n"
    "inserts, updates and deletes, call durations (histogram, p50/p95/p99/max per\n"
    "entry point), the entry points by calls and by time, failures by status, the\n"
    "missing definitions and the top callers. Each chart has a table of its numbers.\n"
    "The page needs nothing else: no network, no script; it prints as it shows.\n"
    "  --since TIME   only what happened at or after TIME\n"
    "  --until TIME   only what happened at or before TIME (a date: that whole day)\n"
    "                 TIME: YYYY-MM-DD, \"YYYY-MM-DD HH:MM[:SS]\" or YYYY-MM-DDTHH:MM[:SS]\n"
    "  --entry NAME   only the calls, failures and missing definitions of that entry\n"
    "                 point (get next calls are logged without a name: it leaves them out)\n"
    "  -o, --output FILE  write the page to FILE (default: standard output)\n"
    "The logs are read as they stream, in bounded memory; torn records and lines\n"
    "of another form are counted and skipped. A progress bar is shown on standard\n"
    "error when it is a terminal.\n"
    "Exit status: 0 success (also when nothing was logged yet), 1 failure, 2 wrong\n"
    "command line.\n";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The half-written page, removed when the command fails before renaming it.
struct PartialPage {
  std::string path;
  bool renamed = false;
  ~PartialPage() {
    if (!path.empty() && !renamed) std::remove(path.c_str());
  }
};

// Opens a log of the data root; an absent log is an empty one, any other
// failure to open it is the command's failure.
File openLog(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f && errno != ENOENT) throw Failure("cannot read " + path + ": " + std::strerror(errno));
  return f;
}

// Every line of a small text log, without its newline; a last line without
// its newline (a write still going on) is left out.
template <typename Each>
void forEachLine(std::FILE* in, Each each) {
  std::string line;
  for (int c; (c = std::fgetc(in)) != EOF;) {
    if (c == '\n') {
      each(std::string_view(line));
      line.clear();
    } else if (line.size() < 4096) {  // a longer line is no line of ours; its start is enough to say so
      line += static_cast<char>(c);
    }
  }
}

// A bar on standard error while usage.log is read, shown only when standard
// error is a terminal, redrawn when another percent of the records is read.
class ReadingBar {
 public:
  explicit ReadingBar(uint64_t records) : records_(records), shown_(records != 0 && ::isatty(2) != 0) {}
  ~ReadingBar() { finish(); }
  void at(uint64_t done) {
    if (!shown_) return;
    const auto percent = static_cast<int>(std::min<uint64_t>(done * 100 / records_, 100));
    if (percent == percent_) return;
    percent_ = percent;
    char bar[41];
    std::memset(bar, ' ', 40);
    std::memset(bar, '#', static_cast<size_t>(percent * 40 / 100));
    bar[40] = '\0';
    std::fprintf(stderr, "\r\033[Kreading usage.log [%s] %3d %%", bar, percent);
    drawn_ = true;
  }
  void finish() {
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }

 private:
  uint64_t records_;
  bool shown_;
  bool drawn_ = false;
  int percent_ = -1;
};

}  // namespace

int runReport(int argc, char** argv) {
  // -o is the one short option of the commands; it is --output.
  std::vector<std::string> words(argv, argv + argc);
  for (std::string& w : words)
    if (w == "-o") w = "--output";
  std::vector<char*> pointers;
  for (std::string& w : words) pointers.push_back(w.data());
  Args args("report", argc, pointers.data(), {{"root", "entry", "since", "until", "output"}, {}});
  if (args.help()) {
    std::cout << kReportHelp;
    return kExitOk;
  }
  args.expectPositional(0, 0, "");
  if (auto root = args.value("root")) useDataRoot(*root);
  WorkloadFilter filter;
  if (auto entry = args.value("entry")) filter = WorkloadFilter::forEntry(*entry);
  if (auto since = args.value("since")) filter.since = parseTimeOption(*since, "since", false);
  if (auto until = args.value("until")) filter.until = parseTimeOption(*until, "until", true);
  if (filter.since && filter.until && *filter.until < *filter.since)
    throw UsageError("--until is before --since: nothing could be shown");
  const std::string root = requireDataRoot();

  // The page goes beside its target and is renamed over it, so that a reader
  // never sees half a page; opened first, so a wrong -o fails before the reading.
  const auto output = args.value("output");
  const bool toFile = output && *output != "-";
  const std::string partial = toFile ? *output + ".partial" : "";
  std::ofstream file;
  PartialPage guard{partial};
  if (toFile) {
    file.open(partial, std::ios::binary | std::ios::trunc);
    if (!file)
      throw Failure("cannot write " + *output + " (the page is written as " + partial + " first): " +
                    std::strerror(errno));
  }

  Workload workload(std::move(filter));
  ReportSources sources{.root = root};
  const std::string usagePath = root + "/usage.log";
  // Records that killed processes left in their buffers belong in the log first.
  programs::usage_buffer::collectLeftovers(root);
  if (File usage = openLog(usagePath)) {
    sources.usageLog = true;
    struct stat st {};
    const uint64_t size = ::fstat(::fileno(usage.get()), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    ReadingBar bar(size / (records::kUsageLogRecordSize + 1));
    uint64_t read = 0;
    const UsageLogSkips skips = readUsageLog(usage.get(), usagePath, [&](const UsageCall& c) {
      workload.addCall(c);
      bar.at(++read);
    });
    bar.finish();
    workload.addSkips(skips);
  }
  if (File errors = openLog(root + "/errors.log"))
    forEachLine(errors.get(), [&](std::string_view l) { workload.addErrorLine(l); });
  if (File missing = openLog(root + "/missing-definitions.log"))
    forEachLine(missing.get(), [&](std::string_view l) { workload.addMissingLine(l); });

  if (!toFile) {
    writeReportPage(std::cout, workload, sources);
    std::cout.flush();
    if (!std::cout) throw Failure("the page could not be written to standard output");
    return kExitOk;
  }
  writeReportPage(file, workload, sources);
  file.close();
  if (!file) throw Failure("cannot write " + partial);
  if (std::rename(partial.c_str(), output->c_str()) != 0)
    throw Failure("cannot write " + *output + ": " + std::strerror(errno));
  guard.renamed = true;
  return kExitOk;
}

}  // namespace oahoa::cli
