// Writes the report page: a summary, then each view of the workload as an
// inline SVG chart with a table of its numbers beside it. No script, no
// link to anything outside the file; the page forbids loading any.
#include "report_html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <sstream>

#include "manager_texts.h"

namespace oahoa::cli {
namespace {

// Renders a filled Workload as a page, straight onto the stream, section by section. Page::write()
// first ranks the entry points, then picks one slot width and one list of columns for the time
// charts, and calls the section methods in page order. A section gathers its numbers into Series
// or Bar values, has stackedBars() or horizontalBars() draw them, builds the table with
// tableHead() and row(), and joins the two with pair(). The sections share byCalls_, width_ and
// columns_, so these must be set before the charts are drawn. Times and widths are in
// centiseconds: a minute is 60 * 100 = 6000.
constexpr Centis kMinute = 6000, kHour = 360000, kDay = 8640000;
constexpr size_t kMaxColumns = 240;  // time slots a chart shows at most
// callsOverTime() uses the rank of an entry point as its index into kColours, so this must not
// exceed the number of colours there.
constexpr size_t kNamedSeries = 9;   // entry points with a colour of their own; the rest are "others"
constexpr size_t kTopCallers = 20;

const char* const kColours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
const char* const kOthersColour = "#c7c7c7";

// Makes text fit for element content and for quoted attribute values. It goes over the input once,
// so the ampersands it writes are not escaped again; calling it twice on the same text would show
// the entities to the reader. Bytes of multi-byte UTF-8 characters pass unchanged.
std::string esc(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A separator goes before each digit that has a multiple of three digits from itself to the end:
// 1234567 is split before the 2 and before the 5, and 999 stays whole.
std::string num(uint64_t v) {
  // Thin groups of three digits for reading; the data attributes keep plain digits.
  std::string d = std::to_string(v), out;
  for (size_t i = 0; i < d.size(); ++i) {
    if (i != 0 && (d.size() - i) % 3 == 0) out += "\u2009";
    out += d[i];
  }
  return out;
}

// A whole of 0 is answered before the division, so a table without calls shows "0 %" and not a
// NaN. One decimal is kept: 1 of 3 gives "33.3 %".
std::string percent(uint64_t part, uint64_t whole) {
  if (whole == 0) return "0 %";
  char b[32];
  std::snprintf(b, sizeof b, "%.1f %%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return b;
}

std::string fixed(double v, int decimals) {
  char b[48];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// Cuts the text of readableMoment() down to what the slot width can tell apart, so it depends on
// that text having the date in its first 10 characters, the hour up to the 13th and the minutes up
// to the 16th. Hour slots get ":00" put back to read as a time.
std::string slotLabel(Centis at, Centis width) {
  const std::string m = readableMoment(at);
  if (width < kHour) return m.substr(0, 16);
  if (width < kDay) return m.substr(0, 13) + ":00";
  return m.substr(0, 10);
}

// Widths other than a minute, an hour and a day are taken as whole days: 17280000 gives "2 days".
// A new width between these, such as a quarter of an hour, would come out as "0 days" and needs
// its own case here.
std::string widthWord(Centis width) {
  if (width == kMinute) return "minute";
  if (width == kHour) return "hour";
  if (width == kDay) return "day";
  return std::to_string(width / kDay) + " days";
}

// The top of an axis of four steps for counts up to v: each step a whole,
// round number (1, 2, 5 or 25 times a power of ten).
double niceCeiling(double v) {
  // For 90 the quarter is 22.5 and p is 10: 10 and 20 are too small, 25 fits, and the axis ends at
  // 100. For 9 the quarter is 2.25 and p is 1, where 2.5 is passed over because it is no whole
  // step, so 5 is taken and the axis ends at 20. The result is at least 4, even for v = 0, so
  // callers can divide by it.
  const double quarter = v / 4;
  if (quarter <= 1) return 4;
  const double p = std::pow(10.0, std::floor(std::log10(quarter)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * p >= quarter && (m != 2.5 || p >= 10)) return 4 * m * p;
  return 40 * p;
}

// The steps that niceCeiling() gives are whole numbers and take the first return; the decimal is
// for other values.
std::string axisNumber(double v) {
  if (v == std::floor(v)) return num(static_cast<uint64_t>(v));
  return fixed(v, 1);
}

// One colour of a stacked chart. stackedBars() reads values by column index without checking the
// length, so each series needs a value for every label, zeros included.
struct Series {
  std::string name;
  const char* colour;
  std::vector<uint64_t> values;  // one per column
};

// A chart of columns, each a stack of the series' values. `labels` name the
// columns; `valueText` says what a number counts ("calls").
std::string stackedBars(const std::string& id, const std::string& title, const std::vector<std::string>& labels,
                        const std::vector<Series>& series, const std::string& valueText) {
  // Units of the viewBox, which the page's style scales to the width available. The plot is 776
  // wide and 224 high; the wide margins on the right and below hold the slanted labels. id and
  // valueText are written as they are, while title, labels and series names pass through esc().
  const double W = 900, H = 300, left = 64, right = 60, top = 12, bottom = 64;
  const double plotW = W - left - right, plotH = H - top - bottom;
  const size_t n = labels.size();
  // The axis must hold the tallest whole stack, not the largest single value: 3 and 4 in one
  // column need room for 7.
  uint64_t highest = 0;
  for (size_t i = 0; i < n; ++i) {
    uint64_t sum = 0;
    for (const Series& s : series) sum += s.values[i];
    highest = std::max(highest, sum);
  }
  const double ceiling = niceCeiling(static_cast<double>(highest));
  std::ostringstream o;
  o << "<svg data-chart=\"" << id << "\" viewBox=\"0 0 " << W << " " << H << "\" role=\"img\" aria-labelledby=\"" << id
    << "-title\" xmlns=\"http://www.w3.org/2000/svg\"><title id=\"" << id << "-title\">" << esc(title) << "</title>";
  // Five lines for four steps. SVG counts y downwards, so g = 0 is the bottom line at y = 236 with
  // the number 0, and g = 4 the top one at y = 12 with the ceiling.
  for (int g = 0; g <= 4; ++g) {
    const double y = top + plotH - plotH * g / 4;
    o << "<line class=\"grid\" x1=\"" << left << "\" x2=\"" << W - right << "\" y1=\"" << fixed(y, 1) << "\" y2=\""
      << fixed(y, 1) << "\"/><text class=\"tick\" x=\"" << left - 6 << "\" y=\"" << fixed(y + 4, 1)
      << "\" text-anchor=\"end\">" << axisNumber(ceiling * g / 4) << "</text>";
  }
  // Without columns there is nothing to divide by; the axis and the grid are still drawn. A column
  // fills 80 % of its step, and the floor of 0.5 keeps it visible when the steps get very narrow.
  const double step = n ? plotW / static_cast<double>(n) : plotW;
  const double barW = std::max(step * 0.8, 0.5);
  for (size_t i = 0; i < n; ++i) {
    // Each stack starts at the bottom line and y moves up by the height of each part, so the first
    // series lies lowest. With a ceiling of 4, a value of 3 is 224 * 3 / 4 = 168 high. Zero values
    // are passed over and leave no empty rectangle with a tooltip.
    double y = top + plotH;
    const double x = left + step * static_cast<double>(i) + (step - barW) / 2;
    for (const Series& s : series) {
      const uint64_t v = s.values[i];
      if (v == 0) continue;
      const double h = plotH * static_cast<double>(v) / ceiling;
      y -= h;
      o << "<rect x=\"" << fixed(x, 2) << "\" y=\"" << fixed(y, 2) << "\" width=\"" << fixed(barW, 2) << "\" height=\""
        << fixed(h, 2) << "\" fill=\"" << s.colour << "\"><title>" << esc(labels[i]) << ": " << esc(s.name) << " "
        << num(v) << " " << valueText << "</title></rect>";
    }
  }
  // About eight labels along the bottom, the first and the last among them.
  const size_t every = std::max<size_t>(1, (n + 7) / 8);
  // With 60 columns, every is 8: labels stand at 0, 8 and so on to 56. The last column, 59, is
  // only 3 past that, less than half of 8, and gets none. With 62 columns the last is 61, which is
  // 5 past 56, and is labelled too.
  for (size_t i = 0; i < n; ++i) {
    if (i % every != 0 && i + 1 != n) continue;
    if (i + 1 == n && i % every != 0 && i % every < every / 2) continue;  // too close to the one before
    const double x = left + step * (static_cast<double>(i) + 0.5);
    o << "<text class=\"tick\" transform=\"translate(" << fixed(x, 1) << "," << top + plotH + 12
      << ") rotate(30)\">" << esc(labels[i]) << "</text>";
  }
  o << "<line class=\"axis\" x1=\"" << left << "\" x2=\"" << W - right << "\" y1=\"" << top + plotH << "\" y2=\""
    << top + plotH << "\"/></svg>";
  // A single series needs no legend, as the title already says what is counted.
  if (series.size() > 1) {
    o << "<ul class=\"legend\">";
    for (const Series& s : series)
      o << "<li><svg class=\"swatch\" viewBox=\"0 0 10 10\" aria-hidden=\"true\"><rect width=\"10\" height=\"10\" fill=\""
        << s.colour << "\"/></svg>" << esc(s.name) << "</li>";
    o << "</ul>";
  }
  return o.str();
}

// One row of horizontalBars(): value sets the length, valueText is what the reader sees, so a
// duration can be drawn by its centiseconds and shown as "2 min 5 s".
struct Bar {
  std::string label;
  double value;
  std::string valueText;
};

// A chart of one horizontal bar per row, longest first as given.
std::string horizontalBars(const std::string& id, const std::string& title, const std::vector<Bar>& bars) {
  const double W = 900, rowH = 22, left = 220, right = 150, top = 8;
  // The height grows with the rows and keeps room for one when there are none, so the viewBox
  // never shrinks to the margins alone.
  const double H = top * 2 + rowH * static_cast<double>(std::max<size_t>(bars.size(), 1));
  double highest = 0;
  for (const Bar& b : bars) highest = std::max(highest, b.value);
  // When all values are 0 the scale becomes 1, which avoids dividing by zero and leaves each bar
  // at its minimum width.
  if (highest <= 0) highest = 1;
  std::ostringstream o;
  o << "<svg data-chart=\"" << id << "\" viewBox=\"0 0 " << W << " " << H << "\" role=\"img\" aria-labelledby=\"" << id
    << "-title\" xmlns=\"http://www.w3.org/2000/svg\"><title id=\"" << id << "-title\">" << esc(title) << "</title>";
  // The longest bar takes the full 900 - 220 - 150 = 530 units, the others their share of it. The
  // value is written just past the end of its bar, in the right margin for the longest one.
  for (size_t i = 0; i < bars.size(); ++i) {
    const double y = top + rowH * static_cast<double>(i);
    const double w = (W - left - right) * bars[i].value / highest;
    o << "<text class=\"tick\" x=\"" << left - 8 << "\" y=\"" << fixed(y + 15, 1) << "\" text-anchor=\"end\">"
      << esc(bars[i].label) << "</text><rect x=\"" << left << "\" y=\"" << fixed(y + 3, 1) << "\" width=\""
      << fixed(std::max(w, 0.5), 2) << "\" height=\"" << rowH - 6 << "\" fill=\"" << kColours[0] << "\"><title>"
      << esc(bars[i].label) << ": " << esc(bars[i].valueText) << "</title></rect><text class=\"tick\" x=\""
      << fixed(left + w + 6, 1) << "\" y=\"" << fixed(y + 15, 1) << "\">" << esc(bars[i].valueText) << "</text>";
  }
  o << "</svg>";
  return o.str();
}

// A chart and its table side by side (one above the other when printed or narrow).
std::string pair(const std::string& chart, const std::string& table) {
  return "<div class=\"pair\"><div class=\"chart\">" + chart + "</div><div class=\"table\">" + table + "</div></div>";
}

// Opens a table and leaves its body open: the caller appends row() results and then closes both
// tbody and table. Caption and column heads are escaped here, so they must be passed as plain
// text.
std::string tableHead(const std::string& id, const std::string& caption, const std::vector<std::string>& columns) {
  std::string t = "<table data-chart=\"" + id + "\" id=\"" + id + "-table\"><caption>" + esc(caption) +
                  "</caption><thead><tr>";
  for (size_t i = 0; i < columns.size(); ++i)
    t += std::string(i == 0 ? "<th scope=\"col\">" : "<th scope=\"col\" class=\"n\">") + esc(columns[i]) + "</th>";
  return t + "</tr></thead><tbody>";
}

// Unlike tableHead(), this writes the cells as they are, so a caller passes names and labels
// through esc() first. The first cell becomes the row's header, the others are right-aligned as
// numbers. cls marks special rows such as "total".
std::string row(const std::vector<std::string>& cells, const char* cls = nullptr) {
  std::string r = cls ? std::string("<tr class=\"") + cls + "\">" : "<tr>";
  for (size_t i = 0; i < cells.size(); ++i)
    r += (i == 0 ? "<th scope=\"row\">" : "<td class=\"n\">") + cells[i] + (i == 0 ? "</th>" : "</td>");
  return r + "</tr>";
}

// The slot width for a chart over [from, to]: the finest of minute, hour,
// day and doubled days that keeps the columns within kMaxColumns, and never
// finer than the series were summed in.
Centis displayWidth(Centis from, Centis to, Centis finest) {
  // Four hours exactly would need 14400 * 100 / 6000 + 1 = 241 minute slots, one over the limit,
  // so the chart goes to hours. The comparison with finest comes into play for short spans: counts
  // already summed by the hour cannot be split into minutes again.
  Centis w = kMinute;
  while (w < finest || (to - from) / w + 1 > static_cast<Centis>(kMaxColumns)) w = TimeSeries::coarser(w);
  return w;
}

// The columns of a time chart: every slot from the one of `from` to the one
// of `to`, empty ones included, so the axis is even.
std::vector<Centis> columnsOf(Centis from, Centis to, Centis width) {
  std::vector<Centis> out;
  // Rounds down for moments before zero as well, where C++ division would round up: -1 with a
  // width of 6000 gives -6000, not 0. column() looks slots up by their exact start, so these
  // starts must fall on the same multiples of the width as the keys of the summed slots; otherwise
  // the chart would show zeros.
  auto floorTo = [&](Centis at) { return (at / width - ((at % width) < 0)) * width; };
  for (Centis at = floorTo(from); at <= to; at += width) out.push_back(at);
  return out;
}

// An absent slot is an empty vector, which at() then reads as zero for each index. The two
// together let the sections treat quiet slots like any other.
std::vector<uint64_t> column(const std::map<Centis, std::vector<uint64_t>>& slots, Centis at) {
  auto it = slots.find(at);
  return it == slots.end() ? std::vector<uint64_t>{} : it->second;
}

// A slot's vector may be shorter than the number of things counted; an index past its end means a
// count of 0.
uint64_t at(const std::vector<uint64_t>& v, size_t k) { return k < v.size() ? v[k] : 0; }

// The state of one run of the page. It keeps references to the stream, the workload and the
// sources, so all three must outlive it, and its section methods rely on what write() has
// prepared.
class Page {
 public:
  Page(std::ostream& out, const Workload& w, const ReportSources& src) : o_(out), w_(w), src_(src) {}
  void write();

 private:
  void head();
  void summary();
  void callsOverTime();
  void writesOverTime();
  void durations();
  void entries();
  void failures();
  void missing();
  void callers();

  std::ostream& o_;
  const Workload& w_;
  const ReportSources& src_;
  std::vector<size_t> byCalls_;  // entry indexes, most calls first
  // One width and one list of slot starts serve all the time charts, so the same column means the
  // same time in each of them.
  Centis width_ = kMinute;
  std::vector<Centis> columns_;
};

// The policy allows the inline style block and nothing else, so a script, image or font added to
// the page later would be blocked by the browser until the policy is changed too. The root's path
// is the only variable text here and is escaped.
void Page::head() {
  o_ << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>Workload of "
     << esc(src_.root)
     << "</title><style>\n"
        "body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#222;-webkit-print-color-adjust:exact;"
        "print-color-adjust:exact}\n"
        "h1{font-size:1.5em}h2{font-size:1.2em;margin-top:2em;border-bottom:1px solid #ccc}\n"
        ".pair{display:flex;flex-wrap:wrap;gap:1.5em;align-items:flex-start}\n"
        ".chart{flex:3 1 560px;min-width:0}.chart svg[data-chart]{width:100%;height:auto}\n"
        ".table{flex:2 1 320px;max-height:420px;overflow:auto}\n"
        "table{border-collapse:collapse;font-variant-numeric:tabular-nums}caption{text-align:left;font-weight:600;"
        "padding:.2em 0}\n"
        "th,td{padding:.15em .6em;border-bottom:1px solid #eee;text-align:left;white-space:nowrap}td.n,th.n{text-align:"
        "right}\n"
        "tr.total th,tr.total td{font-weight:600;border-top:1px solid #999}\n"
        "dl.totals{display:grid;grid-template-columns:max-content auto;gap:.2em 1em}dt{font-weight:600}\n"
        "svg text.tick{font-size:11px;fill:#444}svg line.grid{stroke:#e4e4e4}svg line.axis{stroke:#888}\n"
        ".legend{list-style:none;padding:0;display:flex;flex-wrap:wrap;gap:.3em 1em;margin:.3em 0}"
        ".swatch{width:.8em;height:.8em;margin-right:.3em;vertical-align:-.05em}\n"
        ".note{color:#555;font-size:.9em}.empty{font-size:1.2em;padding:1em;background:#f4f4f4}\n"
        "@media print{body{margin:0;font-size:11px}.table{max-height:none;overflow:visible}.pair{display:block}"
        "section{break-inside:avoid-page}h2{break-after:avoid}}\n"
        "</style></head><body>\n";
}

void Page::summary() {
  o_ << "<h1>Workload of " << esc(src_.root) << "</h1>\n<section id=\"summary\"><h2>Summary</h2>";
  // The data attributes hold plain digits for programs that read the page; the visible numbers
  // below go through num() and contain thin spaces.
  o_ << "<dl class=\"totals\" id=\"totals\" data-calls=\"" << w_.calls() << "\" data-inserts=\"" << w_.inserts()
     << "\" data-updates=\"" << w_.updates() << "\" data-deletes=\"" << w_.deletes() << "\" data-torn=\"" << w_.torn()
     << "\" data-foreign=\"" << w_.foreign() << "\" data-failures=\"" << w_.failures() << "\">";
  o_ << "<dt>Span</dt><dd>";
  // The test of firstStart() also covers the use of lastEnd(), so the workload must set both or
  // neither.
  if (w_.firstStart())
    o_ << esc(readableMoment(*w_.firstStart())) << " to " << esc(readableMoment(*w_.lastEnd())) << " ("
       << readableDuration(*w_.lastEnd() - *w_.firstStart()) << ")";
  else
    o_ << "no call";
  o_ << "</dd><dt>Calls</dt><dd>" << num(w_.calls()) << "</dd><dt>Inserts, updates, deletes</dt><dd>"
     << num(w_.inserts()) << ", " << num(w_.updates()) << ", " << num(w_.deletes())
     << "</dd><dt>Records skipped as torn</dt><dd>" << num(w_.torn()) << "</dd><dt>Foreign lines skipped</dt><dd>"
     << num(w_.foreign() + w_.foreignErrorLines()) << "</dd><dt>Failures reported</dt><dd>" << num(w_.failures())
     << "</dd><dt>Missing definitions</dt><dd>";
  // Sums the calls over the names, as both numbers are shown: three names missed twice each read
  // "6 calls, 3 names". Only a count of exactly 1 takes the singular.
  uint64_t misses = 0;
  for (const MissingTotals& m : w_.missing()) misses += m.count;
  o_ << num(misses) << (misses == 1 ? " call, " : " calls, ") << num(w_.missing().size())
     << (w_.missing().size() == 1 ? " name" : " names") << "</dd>";
  const WorkloadFilter& f = w_.filter();
  // Names the limits the page was made with, so that a printed copy is not taken for the whole
  // log.
  if (!f.usageName.empty() || f.since || f.until) {
    o_ << "<dt>Only</dt><dd>";
    if (!f.usageName.empty()) o_ << "entry point " << esc(f.usageName) << " ";
    if (f.since) o_ << "from " << esc(readableMoment(*f.since)) << " ";
    if (f.until) o_ << "until " << esc(readableMoment(*f.until));
    o_ << "</dd>";
  }
  o_ << "</dl>";
  // Failures and missing definitions come from logs of their own, so a page without calls may
  // still have something to show. When all three are empty, usageLog tells a log that had nothing
  // in this span from one that does not exist.
  if (w_.calls() == 0 && w_.failures() == 0 && w_.missing().empty()) {
    o_ << "<p class=\"empty\" id=\"empty\">"
       << (src_.usageLog ? "Nothing was logged in this span: there is nothing to show."
                         : "No call was logged yet: usage.log does not exist under this data root.")
       << "</p>";
  }
  o_ << "<p class=\"note\">Times are those of the logs, as the machine's clock gave them. Durations come from each "
        "call's start and end times, which the log holds to the hundredth of a second.</p></section>\n";
}

void Page::callsOverTime() {
  // Each slot holds counts by the entry's index in entries(), not by its rank; byCalls_ translates
  // between the two below.
  const auto slots = w_.callsOverTime().slots(width_);
  std::vector<std::string> labels;
  for (Centis c : columns_) labels.push_back(slotLabel(c, width_));
  std::vector<Series> series;
  // With twelve entry points, the nine with the most calls get a series each and the other three
  // are added up in "others". With nine or fewer there is no such series.
  const size_t named = std::min(kNamedSeries, byCalls_.size());
  for (size_t i = 0; i < named; ++i) series.push_back({w_.entries()[byCalls_[i]].name, kColours[i], {}});
  if (byCalls_.size() > named) series.push_back({"others", kOthersColour, {}});
  for (Centis c : columns_) {
    const auto counts = column(slots, c);
    for (size_t i = 0; i < series.size(); ++i) {
      uint64_t v = 0;
      if (i < named) {
        v = at(counts, byCalls_[i]);
      } else {
        for (size_t k = named; k < byCalls_.size(); ++k) v += at(counts, byCalls_[k]);
      }
      series[i].values.push_back(v);
    }
  }
  const std::string id = "calls-over-time";
  std::vector<std::string> heads{widthWord(width_)};
  for (const Series& s : series) heads.push_back(s.name);
  heads.push_back("all");
  std::string t = tableHead(id, "Calls per " + widthWord(width_) + " by entry point", heads);
  // One sum per series and a last one for the "all" column. They are added to before empty slots
  // are skipped, and a skipped slot adds only zeros, so the total row agrees with the chart.
  std::vector<uint64_t> sums(series.size() + 1);
  for (size_t c = 0; c < columns_.size(); ++c) {
    std::vector<std::string> cells{esc(labels[c])};
    uint64_t all = 0;
    for (size_t i = 0; i < series.size(); ++i) {
      cells.push_back(num(series[i].values[c]));
      all += series[i].values[c];
      sums[i] += series[i].values[c];
    }
    sums.back() += all;
    if (all == 0) continue;  // the chart shows empty slots; the table lists those with calls
    cells.push_back(num(all));
    t += row(cells);
  }
  std::vector<std::string> total{"total"};
  for (uint64_t s : sums) total.push_back(num(s));
  t += row(total, "total") + "</tbody></table>";
  o_ << "<section id=\"" << id << "\"><h2>Calls over time</h2>"
     << pair(stackedBars(id, "Calls per " + widthWord(width_) + ", stacked by entry point", labels, series, "calls"), t)
     << "</section>\n";
}

void Page::writesOverTime() {
  const auto slots = w_.writesOverTime().slots(width_);
  std::vector<std::string> labels;
  for (Centis c : columns_) labels.push_back(slotLabel(c, width_));
  // The order is that of the counts in a writes slot: 0 inserts, 1 updates, 2 deletes. Changing it
  // here alone would put numbers under the wrong heading.
  std::vector<Series> series{{"inserts", kColours[2], {}}, {"updates", kColours[1], {}}, {"deletes", kColours[3], {}}};
  for (Centis c : columns_) {
    const auto counts = column(slots, c);
    for (size_t k = 0; k < 3; ++k) series[k].values.push_back(at(counts, k));
  }
  const std::string id = "writes-over-time";
  std::string t = tableHead(id, "Inserts, updates and deletes per " + widthWord(width_),
                            {widthWord(width_), "inserts", "updates", "deletes"});
  uint64_t sums[3] = {};
  for (size_t c = 0; c < columns_.size(); ++c) {
    const uint64_t a = series[0].values[c], b = series[1].values[c], d = series[2].values[c];
    sums[0] += a, sums[1] += b, sums[2] += d;
    if (a + b + d == 0) continue;
    t += row({esc(labels[c]), num(a), num(b), num(d)});
  }
  t += row({"total", num(sums[0]), num(sums[1]), num(sums[2])}, "total") + "</tbody></table>";
  o_ << "<section id=\"" << id << "\"><h2>Inserts, updates and deletes over time</h2>"
     << pair(stackedBars(id, "Inserts, updates and deletes per " + widthWord(width_), labels, series, "calls"), t)
     << "<p class=\"note\">These count insert, update and delete calls whatever they answered: a usage "
        "record holds no status, so a duplicate insert (5) counts as an insert. The failures below are the "
        "calls that answered a status other than 0, 3, 4, 5 or 9.</p></section>\n";
}

void Page::durations() {
  // The figures for all calls come from merging the buckets of the entry points; percentiles of
  // single entry points could not be averaged into a correct one.
  DurationHistogram all;
  std::array<uint64_t, kDurationClasses.size()> classes{};
  uint64_t without = 0;
  for (const EntryTotals& e : w_.entries()) {
    all.merge(e.durations);
    for (size_t c = 0; c < classes.size(); ++c) classes[c] += e.classes[c];
    without += e.withoutDuration;
  }
  std::vector<std::string> labels;
  for (size_t c = 0; c < classes.size(); ++c) {
    // Each class runs from its own bound up to the next one, and the last is open. The loop must
    // test for the last class before it reads the bound after it.
    const int64_t from = kDurationClasses[c];
    labels.push_back(c + 1 < classes.size() ? readableDuration(from) + " to " + readableDuration(kDurationClasses[c + 1])
                                            : readableDuration(from) + " and more");
  }
  // readableDuration(1) is "10 ms", so the first label reads "under 10 ms". That fits only while
  // the first class holds durations of 0 and no others.
  labels[0] = "under " + readableDuration(1);
  std::vector<Series> series{{"calls", kColours[0], std::vector<uint64_t>(classes.begin(), classes.end())}};
  const std::string id = "duration-histogram";
  std::string t = tableHead(id, "Calls by duration", {"duration", "calls", "share"});
  for (size_t c = 0; c < classes.size(); ++c) t += row({esc(labels[c]), num(classes[c]), percent(classes[c], all.count())});
  t += row({"total", num(all.count()), percent(all.count(), all.count())}, "total") + "</tbody></table>";

  const std::string pid = "duration-percentiles";
  // This table has no chart of its own and so lacks the data-chart attribute that tableHead()
  // would write.
  std::string p = "<table id=\"" + pid + "\"><caption>Durations per entry point</caption><thead><tr><th scope=\"col\">"
                  "entry point</th><th scope=\"col\" class=\"n\">calls</th><th scope=\"col\" class=\"n\">p50</th>"
                  "<th scope=\"col\" class=\"n\">p95</th><th scope=\"col\" class=\"n\">p99</th><th scope=\"col\" "
                  "class=\"n\">max</th><th scope=\"col\" class=\"n\">mean</th></tr></thead><tbody>";
  // An entry point without any measured duration shows "0 ms" for its percentiles, as quantile()
  // gives 0 then, and an empty mean, since there is nothing to divide by. The mean is cut to whole
  // centiseconds.
  auto percentileRow = [&](const std::string& name, const DurationHistogram& h, const char* cls) {
    const std::string mean = h.count() ? readableDuration(h.total() / static_cast<int64_t>(h.count())) : "";
    return row({esc(name), num(h.count()), readableDuration(h.quantile(0.50)), readableDuration(h.quantile(0.95)),
                readableDuration(h.quantile(0.99)), readableDuration(h.max()), mean},
               cls);
  };
  for (size_t e : byCalls_) p += percentileRow(w_.entries()[e].name, w_.entries()[e].durations, nullptr);
  p += percentileRow("all", all, "total") + "</tbody></table>";
  o_ << "<section id=\"durations\"><h2>Call durations</h2>"
     << pair(stackedBars(id, "Calls by duration", labels, series, "calls"), t) << p
     << "<p class=\"note\">Percentiles come from a histogram of the durations, exact below 1.28 s and within 0.8 % "
        "above (each power of two cut in 64 buckets); the maximum is exact. Durations are counted to 10 ms, the "
        "resolution of the log's times.";
  if (without) o_ << " " << num(without) << " calls without a readable end time are left out.";
  o_ << "</p></section>\n";
}

void Page::entries() {
  const auto& es = w_.entries();
  // Every entry point gets a bar here, unlike in the chart over time, where those beyond the ninth
  // are put together.
  std::vector<Bar> bars;
  std::string t = tableHead("entries-by-calls", "Entry points by calls",
                            {"entry point", "calls", "share", "inserts", "updates", "deletes"});
  for (size_t e : byCalls_) {
    bars.push_back({es[e].name, static_cast<double>(es[e].calls), num(es[e].calls) + " calls"});
    t += row({esc(es[e].name), num(es[e].calls), percent(es[e].calls, w_.calls()), num(es[e].inserts),
              num(es[e].updates), num(es[e].deletes)});
  }
  t += row({"total", num(w_.calls()), percent(w_.calls(), w_.calls()), num(w_.inserts()), num(w_.updates()),
            num(w_.deletes())},
           "total") +
       "</tbody></table>";
  o_ << "<section id=\"entries\"><h2>Entry points</h2>"
     << pair(horizontalBars("entries-by-calls", "Entry points by calls", bars), t);

  // Starts from the order by calls and sorts stably, so entry points with equal total time keep
  // that order.
  std::vector<size_t> byTime = byCalls_;
  std::stable_sort(byTime.begin(), byTime.end(),
                   [&](size_t a, size_t b) { return es[a].durations.total() > es[b].durations.total(); });
  int64_t allTime = 0;
  for (const EntryTotals& e : es) allTime += e.durations.total();
  bars.clear();
  std::string u = tableHead("entries-by-time", "Entry points by total time", {"entry point", "total time", "share"});
  // The casts to unsigned hold because DurationHistogram::add() refuses negative durations, so no
  // total is below zero. If all durations are 0, percent() answers "0 %" for each row.
  for (size_t e : byTime) {
    const int64_t time = es[e].durations.total();
    bars.push_back({es[e].name, static_cast<double>(time), readableDuration(time)});
    u += row({esc(es[e].name), readableDuration(time),
              percent(static_cast<uint64_t>(time), static_cast<uint64_t>(allTime))});
  }
  u += row({"total", readableDuration(allTime), percent(1, 1)}, "total") + "</tbody></table>";
  o_ << pair(horizontalBars("entries-by-time", "Entry points by total time", bars), u) << "</section>\n";
}

void Page::failures() {
  o_ << "<section id=\"failures\"><h2>Failures</h2>";
  const auto& statuses = w_.statuses();
  if (w_.failures() == 0) {
    o_ << "<p>No failure was reported in this span.</p>";
  } else {
    // Within a slot, the count at index k belongs to statuses()[k], so series, headings and sums
    // all follow the order of that list.
    const auto slots = w_.failuresOverTime().slots(width_);
    std::vector<std::string> labels;
    for (Centis c : columns_) labels.push_back(slotLabel(c, width_));
    std::vector<Series> series;
    // Colours start three places on, at red, and wrap around: the first status takes index 3, the
    // eighth index 0, the ninth index 1. Nine statuses thus differ in colour, and later ones share
    // the grey but keep their own series and table column.
    for (size_t k = 0; k < statuses.size(); ++k)
      series.push_back({"status " + std::to_string(statuses[k]) + ": " + std::string(statusMeaning(statuses[k])),
                        k < kNamedSeries ? kColours[(k + 3) % 10] : kOthersColour,
                        {}});
    for (Centis c : columns_) {
      const auto counts = column(slots, c);
      for (size_t k = 0; k < series.size(); ++k) series[k].values.push_back(at(counts, k));
    }
    const std::string id = "failures-over-time";
    std::vector<std::string> heads{widthWord(width_)};
    for (unsigned s : statuses) heads.push_back("status " + std::to_string(s));
    std::string t = tableHead(id, "Failures per " + widthWord(width_) + " by status", heads);
    std::vector<uint64_t> sums(series.size());
    for (size_t c = 0; c < columns_.size(); ++c) {
      std::vector<std::string> cells{esc(labels[c])};
      uint64_t all = 0;
      for (size_t k = 0; k < series.size(); ++k) {
        cells.push_back(num(series[k].values[c]));
        all += series[k].values[c];
        sums[k] += series[k].values[c];
      }
      if (all) t += row(cells);
    }
    std::vector<std::string> total{"total"};
    for (uint64_t s : sums) total.push_back(num(s));
    t += row(total, "total") + "</tbody></table>";
    o_ << pair(stackedBars(id, "Failures per " + widthWord(width_) + ", stacked by status", labels, series, "failures"),
               t);

    // The workload is read-only here, so a copy is sorted: by entry point, and by status within
    // one, which keeps the rows of an entry point together.
    std::vector<FailureTotals> rows = w_.failureRows();
    std::sort(rows.begin(), rows.end(), [](const FailureTotals& a, const FailureTotals& b) {
      return a.program != b.program ? a.program < b.program : a.status < b.status;
    });
    o_ << "<table id=\"failures-by-entry\"><caption>Failures by entry point and status</caption><thead><tr>"
          "<th scope=\"col\">entry point</th><th scope=\"col\" class=\"n\">status</th><th scope=\"col\">meaning</th>"
          "<th scope=\"col\" class=\"n\">failures</th><th scope=\"col\">first</th><th scope=\"col\">last</th></tr>"
          "</thead><tbody>";
    for (const FailureTotals& f : rows)
      o_ << "<tr><th scope=\"row\">" << esc(f.program) << "</th><td class=\"n\">" << f.status << "</td><td>"
         << esc(std::string(statusMeaning(f.status))) << "</td><td class=\"n\">" << num(f.count) << "</td><td>"
         << esc(readableMoment(f.first)) << "</td><td>" << esc(readableMoment(f.last)) << "</td></tr>";
    o_ << "<tr class=\"total\"><th scope=\"row\">total</th><td></td><td></td><td class=\"n\">" << num(w_.failures())
       << "</td><td></td><td></td></tr></tbody></table>";
  }
  // Notices stand outside the branch above, so they are listed even when no failure was reported.
  if (!w_.notices().empty()) {
    o_ << "<table id=\"notices\"><caption>Other notices in errors.log</caption><thead><tr><th scope=\"col\">notice"
          "</th><th scope=\"col\" class=\"n\">lines</th></tr></thead><tbody>";
    for (const auto& [kind, count] : w_.notices()) o_ << row({esc(kind), num(count)});
    o_ << "</tbody></table>";
  }
  o_ << "</section>\n";
}

void Page::missing() {
  o_ << "<section id=\"missing\"><h2>Missing definitions</h2>";
  // This early return has to close the section itself.
  if (w_.missing().empty()) {
    o_ << "<p>No call lacked a file definition in this span.</p></section>\n";
    return;
  }
  // Most calls first, and names in order among equals, so the same logs give the same page.
  std::vector<MissingTotals> rows = w_.missing();
  std::sort(rows.begin(), rows.end(), [](const MissingTotals& a, const MissingTotals& b) {
    return a.count != b.count ? a.count > b.count : a.name < b.name;
  });
  o_ << "<table id=\"missing-definitions\"><caption>Names looked up in the catalog without a definition</caption>"
        "<thead><tr><th scope=\"col\">name</th><th scope=\"col\" class=\"n\">calls</th><th scope=\"col\">first</th>"
        "<th scope=\"col\">last</th></tr></thead><tbody>";
  for (const MissingTotals& m : rows)
    o_ << "<tr><th scope=\"row\">" << esc(m.name) << "</th><td class=\"n\">" << num(m.count) << "</td><td>"
       << esc(readableMoment(m.first)) << "</td><td>" << esc(readableMoment(m.last)) << "</td></tr>";
  o_ << "</tbody></table></section>\n";
}

void Page::callers() {
  // Sorts a copy by calls; callers with equal counts stay in the workload's order, which decides
  // who makes the list when the tie falls at its end.
  std::vector<CallerTotals> rows = w_.callers();
  std::stable_sort(rows.begin(), rows.end(),
                   [](const CallerTotals& a, const CallerTotals& b) { return a.calls > b.calls; });
  const size_t shown = std::min(rows.size(), kTopCallers);
  // Joins the parts that are present, as in "A / B / C". Only the chart needs "(blank)" for an
  // empty first part, since its bar would have no label; the table has a column for each part and
  // leaves the cell empty.
  auto name = [](const CallerTotals& c) {
    std::string n = c.first.empty() ? "(blank)" : c.first;
    if (!c.second.empty()) n += " / " + c.second;
    if (!c.code.empty()) n += " / " + c.code;
    return n;
  };
  std::vector<Bar> bars;
  const std::string id = "top-callers";
  std::string t = tableHead(id, "Top callers by the log-source fields",
                            {"first source", "second source", "code", "calls", "share", "writes", "total time"});
  // Shares are of all calls, not of those listed, so the column need not add up to 100 %.
  for (size_t i = 0; i < shown; ++i) {
    const CallerTotals& c = rows[i];
    bars.push_back({name(c), static_cast<double>(c.calls), num(c.calls) + " calls"});
    t += row({esc(c.first), esc(c.second), esc(c.code), num(c.calls), percent(c.calls, w_.calls()),
              num(c.inserts + c.updates + c.deletes), readableDuration(c.time)});
  }
  t += "</tbody></table>";
  o_ << "<section id=\"callers\"><h2>Top callers</h2>" << pair(horizontalBars(id, "Top callers by calls", bars), t);
  if (rows.size() > shown)
    o_ << "<p class=\"note\">" << num(rows.size() - shown) << " more callers are not shown.</p>";
  o_ << "</section>\n";
}

void Page::write() {
  const auto& es = w_.entries();
  // Ranks indexes and leaves the entries where they are, because the slots of callsOverTime()
  // count by those indexes. Equal counts are ordered by name.
  byCalls_.resize(es.size());
  std::iota(byCalls_.begin(), byCalls_.end(), size_t{0});
  std::stable_sort(byCalls_.begin(), byCalls_.end(), [&](size_t a, size_t b) {
    return es[a].calls != es[b].calls ? es[a].calls > es[b].calls : es[a].name < es[b].name;
  });
  head();
  summary();
  // Without any moment to place on an axis, the page is just the head, the summary and the footer.
  // earliest() also vouches for latest(), which is read without a test of its own.
  if (w_.earliest()) {
    // The three series may be summed in different widths. The coarsest of them is the finest that
    // all can be shown in, so it is the lower limit for the common width.
    const Centis finest = std::max({w_.callsOverTime().width(), w_.writesOverTime().width(),
                                    w_.failuresOverTime().width()});
    width_ = displayWidth(*w_.earliest(), *w_.latest(), finest);
    columns_ = columnsOf(*w_.earliest(), *w_.latest(), width_);
    // Sections on calls are left out when there are none, while failures and missing definitions
    // may still fill the page. The callers need the test again because they come last.
    if (w_.calls() != 0) {
      callsOverTime();
      writesOverTime();
      durations();
      entries();
    }
    failures();
    missing();
    if (w_.calls() != 0) callers();
  }
  o_ << "<footer class=\"note\">Made by oahoa report from usage.log, errors.log and missing-definitions.log of "
     << esc(src_.root) << ".</footer></body></html>\n";
}

}  // namespace

// Stream errors are not looked at here: the caller has to check the stream afterwards, as
// runReport() does after flushing standard output or closing the file.
void writeReportPage(std::ostream& out, const Workload& w, const ReportSources& sources) {
  Page(out, w, sources).write();
}

}  // namespace oahoa::cli
