// The page of `oahoa report`: one HTML file that needs nothing else, its
// charts inline SVG, each beside a table of the same numbers.
#pragma once

#include <ostream>
#include <string>

#include "report_workload.h"

namespace oahoa::cli {

struct ReportSources {
  std::string root;       // the data root, as the heading names it
  bool usageLog = false;  // whether usage.log was there to read
};

void writeReportPage(std::ostream& out, const Workload& w, const ReportSources& sources);

}  // namespace oahoa::cli
