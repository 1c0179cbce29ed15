// The per-entry-point copybooks of gen_copybooks: entries/NAME.cpy (record,
// the bytes the library changes, key buffers) and calls/NAME.cpy (the CALL).
#include "gen_entry_copybooks.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "copybook_text.h"
#include "oahoa/entry_point_settings.h"

namespace copybook {
namespace {

using oahoa::EntryPointSettings;
using oahoa::FieldSpan;

// Single bits, so one range can hold several roles: recordRanges joins cleaned and folded bytes at
// the same place into 2 | 4 = 6, and the readers of kinds test one bit at a time.
enum Kind : unsigned { kKey = 1, kClean = 2, kFold = 4, kStampTime = 8, kStampDate = 16 };

// A run of record bytes that the library reads as the key or changes on its own. Offsets count
// from 0 at the start of the record, and recordRanges keeps every range inside the record length.
struct Range {
  size_t offset;
  size_t width;
  unsigned kinds;
  bool foldKeyFourOnly = false;
};

// Printed once near the top of a copybook, and only when one of its ranges is cleaned; the note at
// the field itself then just says "see the top".
const char* const kCleanNote =
    "CLEANED: on every insert and update: each control character (X'00' to X'1F' and X'7F') becomes a space "
    "(what the library's QUITA does; a QUITA of your own sets the rule). Keep no binary or packed field here.";
// Printed whenever the entry folds case, even if the folded bytes lie only in key buffers and not
// in the record.
const char* const kFoldNote =
    "CASE-FOLDED: on every call but a close: CA-TEXT-CASE-MODE \"T\" leaves it as it is, \"N\" upper-cases it, "
    "any other byte (a space too) lower-cases it; only the letters A-Z and a-z change.";

// The order of the tests decides the name when bits are combined: a key that is also cleaned or
// folded is still ENTRY-RECORD-KEY. The other names end in the offset to stay distinct, so kinds 6
// at offset 40 gives ENTRY-CLEAN-FOLD-40.
std::string rangeName(const std::string& entry, const Range& r) {
  if (r.kinds & kKey) return entry + "-RECORD-KEY";
  if (r.kinds & kStampTime) return entry + "-WRITE-TIME";
  if (r.kinds & kStampDate) return entry + "-WRITE-DATE";
  std::string kind = (r.kinds & kClean) && (r.kinds & kFold) ? "CLEAN-FOLD" : (r.kinds & kClean) ? "CLEAN" : "FOLD";
  return entry + "-" + kind + "-" + std::to_string(r.offset);
}

// Writes the comment that goes above the item named by rangeName and tests the bits in the same
// order, so note and name agree. recordLength is needed only for the time stamp, which starts 10
// bytes before the end.
void rangeNotes(std::ostream& out, const Range& r, size_t recordLength) {
  std::string where = "offset " + std::to_string(r.offset) + ", " + std::to_string(r.width) + " bytes";
  if (r.kinds & kKey) {
    comment(out, where + ": the key (key number 0). A file the library creates without keys in its catalog entry "
                     "has this as its one key, unique and not modifiable.", "  ");
    return;
  }
  if (r.kinds & (kStampTime | kStampDate)) {
    comment(out, where + ": written on every insert and update (operation 00002 or 00003 as typed) with the " +
                     ((r.kinds & kStampTime) ? std::string("time of the write, HHMMSSCC")
                                             : std::string("date of the write, YYYYMMDD")) +
                     ", as unsigned packed decimal." +
                     ((r.kinds & kStampTime) ? " The record's last " + std::to_string(recordLength - r.offset) +
                                                   " bytes are the library's."
                                             : std::string()),
            "  ");
    return;
  }
  const bool both = (r.kinds & kClean) && (r.kinds & kFold);
  comment(out, where + ": " + (both ? "CLEANED and CASE-FOLDED" : (r.kinds & kClean) ? "CLEANED" : "CASE-FOLDED") +
                   " (see the top).",
          "  ");
}

// Takes exactly four characters, so key numbers can be compared and printed as text such as
// "0004".
std::string keyNumberText(const oahoa::KeyBufferRoute& route) { return std::string(route.keyNumber, 4); }

// stoi drops the leading zeros: key number "0004" gives ENTRY-KEY-4. The record copybook declares
// this name and the CALL copybook passes it, so both must get it from here.
std::string keyBufferName(const std::string& entry, const oahoa::KeyBufferRoute& route) {
  return entry + "-KEY-" + std::to_string(std::stoi(keyNumberText(route)));
}

// The record's marked ranges in offset order; false when two overlap without being the same bytes.
bool recordRanges(const EntryPointSettings& e, std::vector<Range>* out) {
  std::vector<Range> ranges;
  // The key is the first range in the list and always starts at offset 0.
  ranges.push_back({0, e.keyFieldLength, kKey});
  // An entry with blank-coded groups gets no cleaned ranges here, because blankCodeGroups writes
  // those fields and their cleaning note itself.
  if (!e.blankCodeGroups)
    for (size_t i = 0; i < e.cleanFields.size(); ++i)
      ranges.push_back({e.cleanFields.fields[i].offset, e.cleanFields.fields[i].width, kClean});
  // Parameter 3 is the record. Folded fields of other parameters belong to key buffers, and
  // recordCopybook places them there.
  if (e.caseFold)
    for (const oahoa::CaseFoldField& f : oahoa::kCaseFoldFields)
      if (f.parameter == 3) ranges.push_back({f.span.offset, f.span.width, kFold});
  if (e.writeTimeStamp) {
    // The stamps take the last ten bytes, time before date: in a record of 300 bytes the time is
    // at 290 to 294 and the date at 295 to 299.
    ranges.push_back({e.recordLength - 10u, 5, kStampTime});
    ranges.push_back({e.recordLength - 5u, 5, kStampDate});
  }
  // With the ranges in offset order it is enough to compare each one with the last one kept, and
  // the record can be written from front to back.
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.offset < b.offset; });
  out->clear();
  for (const Range& r : ranges) {
    // Equal offset and width mean the same bytes with another role, so the bits are joined and
    // COBOL sees one item instead of two.
    if (!out->empty() && out->back().offset == r.offset && out->back().width == r.width) {
      out->back().kinds |= r.kinds;
      continue;
    }
    // Ranges may touch but not overlap: after offset 10, width 5, a range at 15 passes, while one
    // at 12 is refused because 15 > 12.
    if (!out->empty() && out->back().offset + out->back().width > r.offset) return false;
    // A range past the end of the record is refused too; otherwise the unsigned width of the
    // filler after it would wrap to a huge number.
    if (r.offset + r.width > e.recordLength) return false;
    out->push_back(r);
  }
  return true;
}

// Width 0 writes nothing, so callers can pass the gap between two touching fields without testing
// it first. The width is unsigned, so the caller must never subtract a larger offset from a
// smaller one.
void filler(std::ostream& out, size_t width) {
  if (width > 0) item(out, 5, "FILLER", pictureX(width));
}

// Writes the whole table of groups as one OCCURS item. The caller must have filled the record up
// to firstGroup and must go on at the end of the last group.
void blankCodeGroups(std::ostream& out, const std::string& entry) {
  const oahoa::BlankCodeGroupRule& g = oahoa::kBlankCodeGroups;
  comment(out,
          "offset " + std::to_string(g.firstGroup) + ": " + std::to_string(g.groupCount) + " blank-coded groups of " +
              std::to_string(g.groupStride) + " bytes. On every insert and update a group whose code is two "
              "spaces gets both texts set to spaces; then code and texts are cleaned: each control character "
              "becomes a space (the QUITA rule). Keep no binary or packed field in a group.",
          "  ");
  // There is no PICTURE here, which makes this a group item: the level 10 items that follow are
  // its parts and repeat with it.
  item(out, 5, entry + "-GROUP", "OCCURS " + std::to_string(g.groupCount) + " TIMES");
  // The parts must stand in rising offset order, since the loop only moves forward and fills gaps
  // between them.
  const FieldSpan parts[] = {g.code, g.firstText, g.secondText};
  const char* names[] = {"-GROUP-CODE", "-GROUP-TEXT-1", "-GROUP-TEXT-2"};
  // Counts from the start of one group, not from the start of the record.
  size_t at = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (parts[i].offset > at) item(out, 10, "FILLER", pictureX(parts[i].offset - at));
    item(out, 10, entry + names[i], pictureX(parts[i].width));
    at = parts[i].offset + parts[i].width;
  }
  // The items must add up to the stride, or every occurrence after the first would start too
  // early. With a stride of 40 and parts ending at 36, this adds X(4).
  if (g.groupStride > at) item(out, 10, "FILLER", pictureX(g.groupStride - at));
}

// Writes the notes first, then one 01 item for each key buffer, then the record. The text is
// handed over only on success; on false *text is left as it was.
bool recordCopybook(const EntryPointSettings& e, std::string* text) {
  const std::string entry = e.entryName;
  std::vector<Range> ranges;
  if (!recordRanges(e, &ranges)) {
    std::cerr << "gen_copybooks: " << entry << " has library fields that overlap in part\n";
    return false;
  }
  std::ostringstream out;
  size_t keyParameters = 0;
  // The comparison adds 1 for each route that has a buffer of its own; a route to parameter 3
  // shares the record and adds 0.
  for (size_t i = 0; i < e.keyBuffers.size(); ++i) keyParameters += e.keyBuffers.routes[i].parameter != 3;
  comment(out, entry + ": its record of " + std::to_string(e.recordLength) + " bytes" +
                   (keyParameters == 0 ? std::string()
                                       : " and its " + std::to_string(keyParameters) + " key-buffer parameters") +
                   ". Generated by gen_copybooks from the entry-point table.");
  comment(out, "The named fields below are the bytes the library reads as the key or changes on its own; "
               "FILLER is yours. Lay out your record with REDEFINES " + entry + "-RECORD right after the COPY "
               "(the record comes last for that), keeping the library's fields where they are.");
  // The cleaning note depends on the ranges, so an entry with blank-coded groups does not get it,
  // as its groups carry their own text. Folding is taken from the setting because it may touch key
  // buffers alone.
  bool cleaned = false, folded = e.caseFold;
  for (const Range& r : ranges) cleaned |= (r.kinds & kClean) != 0;
  if (cleaned) comment(out, kCleanNote);
  if (folded) comment(out, kFoldNote);
  const oahoa::KeyBufferMap& map = e.keyBuffers;
  for (size_t i = 0; i < map.size(); ++i) {
    const oahoa::KeyBufferRoute& route = map.routes[i];
    // This key uses the record as its buffer, so it gets a remark but no 01 item of its own.
    if (route.parameter == 3) {
      comment(out, "Key number " + keyNumberText(route) + " uses " + entry + "-RECORD itself as its key buffer.");
      continue;
    }
    comment(out, "Parameter " + std::to_string(route.parameter) + " of " + std::to_string(e.parameterCount) +
                     ": the key buffer of key number " + keyNumberText(route) + ", " + std::to_string(route.width) +
                     " bytes.");
    // The folded fields that lie in this key buffer. Without any, the buffer is a single PIC X
    // item; with some, it becomes a group whose parts name the folded bytes.
    std::vector<oahoa::CaseFoldField> folds;
    if (e.caseFold)
      for (const oahoa::CaseFoldField& f : oahoa::kCaseFoldFields)
        if (f.parameter == route.parameter) folds.push_back(f);
    const std::string name = keyBufferName(entry, route);
    if (folds.empty()) {
      item(out, 1, name, pictureX(route.width));
      continue;
    }
    item(out, 1, name, "");
    // First byte of the buffer not yet described. This needs the folded fields of one parameter to
    // stand in rising offset order in the table, as the gap is an unsigned difference.
    size_t used = 0;
    for (const oahoa::CaseFoldField& f : folds) {
      filler(out, f.span.offset - used);
      comment(out, "offset " + std::to_string(f.span.offset) + ", " + std::to_string(f.span.width) + " bytes" +
                       ": CASE-FOLDED (see the top)" + (f.onlyForKeyFour ? " when the key number is 0004." : "."),
              "  ");
      item(out, 5, name + "-FOLD-" + std::to_string(f.span.offset), pictureX(f.span.width));
      used = f.span.offset + f.span.width;
    }
    // Fills the buffer up to the width of its route, so the group is as long as a plain PIC X item
    // would be.
    filler(out, route.width - used);
  }
  bool alternates = false;
  for (size_t i = 0; i < map.size(); ++i) alternates |= keyNumberText(map.routes[i]) != "0000";
  if (alternates)
    comment(out, "A key number above 0 needs a file with that key: give the file's keys in its catalog entry "
                 "(oahoa catalog set NAME --key ...) before the file is first made, or the call answers 6.");
  if (map.size() > 0 && map.otherKeys == oahoa::OtherKeys::closed)
    comment(out, "Any other key number makes no record-manager call: the status stays as you passed it.");
  else if (map.size() > 0)
    comment(out, "Any other key number uses " + entry + "-RECORD as its key buffer.");
  item(out, 1, entry + "-RECORD", "");
  // First record byte not yet described. In a record of 100 bytes with a key of 20 and a cleaned
  // field of 10 at offset 30, the items are X(20), FILLER X(10), X(10) and FILLER X(60).
  size_t at = 0;
  bool groupsDone = false;
  const size_t groupsAt = oahoa::kBlankCodeGroups.firstGroup;
  // The count is widened to size_t before it is multiplied, so the product is formed in that type.
  const size_t groupsEnd = groupsAt + size_t{oahoa::kBlankCodeGroups.groupCount} * oahoa::kBlankCodeGroups.groupStride;
  for (const Range& r : ranges) {
    // The groups go in once, ahead of the first range that starts at or after them. No range may
    // start inside the groups, because the next filler is measured from groupsEnd.
    if (e.blankCodeGroups && !groupsDone && r.offset >= groupsAt) {
      filler(out, groupsAt - at);
      blankCodeGroups(out, entry);
      at = groupsEnd;
      groupsDone = true;
    }
    filler(out, r.offset - at);
    rangeNotes(out, r, e.recordLength);
    // Eight packed digits and a sign half-byte make nine half-bytes, which fill the five bytes
    // that recordRanges set aside for a stamp.
    item(out, 5, rangeName(entry, r), (r.kinds & (kStampTime | kStampDate)) ? "PIC 9(8) COMP-3" : pictureX(r.width));
    at = r.offset + r.width;
  }
  // No range started at or after the groups, so the loop never reached them and they are written
  // here.
  if (e.blankCodeGroups && !groupsDone) {
    filler(out, groupsAt - at);
    blankCodeGroups(out, entry);
    at = groupsEnd;
  }
  filler(out, e.recordLength - at);

  *text = out.str();
  return true;
}

// What a caller needs to know about the entry point's file before its first call.
void fileNotes(std::ostream& out, const EntryPointSettings& e) {
  using oahoa::Creation;
  using oahoa::NameRule;
  // Tells the caller which CA- fields, if any, must be set before the first call, since the file
  // name is built from them.
  switch (e.nameRule) {
    case NameRule::catalogName:
      comment(out, "File: the one the catalog names for " + std::string(e.lookupName) + ".");
      break;
    case NameRule::userRelative:
      comment(out, "File: CA-LOG-SOURCE-FIRST followed by \".A24\", in the data root: set CA-LOG-SOURCE-FIRST.");
      break;
    case NameRule::callerAssigned:
      comment(out, "File: the name in CA-ASSIGNED-FILE-NAME; move it there before the first call (blank: 11).");
      break;
    case NameRule::userTempNoSeparator:
      comment(out, "File: drive CA-TEMP-DRIVE-LETTER, \"\\vorn\\corebase\\temp\" with no separator after it, "
                   "CA-LOG-SOURCE-FIRST and \".Dat\": so it lies beside the temporary directory, not in it, and "
                   "its name starts with \"temp\" (c/vorn/corebase/tempbatchjob.dat under the data root for the "
                   "OAHOAINI.cpy start). Set both first.");
      break;
    case NameRule::userTemp:
    case NameRule::timeStampedPerOpen:
      comment(out, "File: a work file of the user in the temporary directory of drive CA-TEMP-DRIVE-LETTER, "
                   "named by CA-LOG-SOURCE-FIRST" +
                       std::string(e.nameRule == NameRule::timeStampedPerOpen ? " and the time, new at every open"
                                                                              : "") +
                       ": set both first (OAHOAINI.cpy).");
      break;
    case NameRule::timeStampedInSlot:
      comment(out, std::string("File: a work file on drive CA-TEMP-DRIVE-LETTER named by the time of the first "
                               "open and kept in ") +
                       (e.workFileSlot == oahoa::WorkFileSlot::first ? "CA-WORK-FILE-SLOT-A" : "CA-WORK-FILE-SLOT-B") +
                       "; spaces there ask for a new one.");
      break;
  }
  // The notes tell only what a caller sees, which is why always and checkAlways get the same
  // words.
  switch (e.creation) {
    case Creation::checkOnModeZero:
      comment(out, "Made when missing by a call with open mode 0.");
      break;
    case Creation::onModeMinusOne:
      comment(out, "Made only by a call with open mode -1 (OAHOA-MODE-CREATE): make the first call so, or a "
                   "missing file answers 3.");
      break;
    case Creation::onModeZero:
      comment(out, "Made when missing by a call with open mode 0, or when the open answers 12.");
      break;
    case Creation::always:
      comment(out, "Made when missing at every open.");
      break;
    case Creation::whenNotFound:
      comment(out, "Made when the open answers 12.");
      break;
    case Creation::checkUnlessModePlusTwo:
      comment(out, "Made when missing at every open but one with open mode +2.");
      break;
    case Creation::checkAlways:
      comment(out, "Made when missing at every open.");
      break;
    case Creation::checkOnModeZeroDirect:
      comment(out, "Made when missing by a call with open mode 0, unless CA-SERVICE-NOTE holds the "
                   "\"Incentivos\" note, or when the open answers 12.");
      break;
  }
  if (e.removeOnClose) comment(out, "A close (operation 1) with key number 9999 removes the file.");
  if (e.forceNormalOpen) comment(out, "Opens in normal mode whatever the open mode.");
}

std::string callCopybook(const EntryPointSettings& e) {
  const std::string entry = e.entryName;
  std::ostringstream out;
  comment(out, "The CALL of " + entry + ": " + std::to_string(e.parameterCount) +
                   " parameters, in this order. Needs OAHOAPAR.cpy, OAHOACTX.cpy and entries/" + entry +
                   ".cpy in WORKING-STORAGE. Generated by gen_copybooks.");
  // The first three parameters are the same for every entry; key buffers start at parameter 4.
  std::vector<std::string> params = {"OAHOA-COMMON-AREA", "OAHOA-OPERATION", entry + "-RECORD"};
  for (size_t i = 0; i < e.keyBuffers.size(); ++i) {
    const oahoa::KeyBufferRoute& route = e.keyBuffers.routes[i];
    if (route.parameter == 3) continue;
    // Parameters count from 1, the vector from 0. Growing to the largest number seen lets routes
    // come in any order: parameter 5 before 4 leaves an empty slot that the later route fills.
    params.resize(std::max<size_t>(params.size(), route.parameter));
    params[route.parameter - 1] = keyBufferName(entry, route);
  }
  // Appended only after the key buffers are placed, so that these three come right behind the last
  // of them.
  params.insert(params.end(), {"OAHOA-STATUS", "OAHOA-KEY-NUMBER", "OAHOA-OPEN-MODE"});
  for (size_t i = 0; i < params.size(); ++i) {
    std::string note = std::to_string(i + 1) + " " + params[i];
    // Several key numbers can share a parameter: the first adds ": key number 0000", the next ",
    // 0001". The search is for lower case, so the name OAHOA-KEY-NUMBER does not count as a match.
    for (size_t k = 0; k < e.keyBuffers.size(); ++k)
      if (e.keyBuffers.routes[k].parameter == i + 1)
        note += (note.find("key number") == std::string::npos ? ": key number " : ", ") +
                keyNumberText(e.keyBuffers.routes[k]);
    comment(out, note, "  ");
  }
  fileNotes(out, e);
  out << "           CALL \"" << entry << "\" USING\n";
  for (const std::string& p : params) out << "               " << p << "\n";
  // There is no full stop after END-CALL, so the COPY can stand inside an IF or a PERFORM without
  // ending it.
  out << "           END-CALL\n";
  return out.str();
}

}  // namespace

bool writeEntryCopybooks(const std::filesystem::path& dir) {
  bool ok = true;
  for (const EntryPointSettings& e : oahoa::kEntryTable) {
    // Six parameters are fixed, three before the key buffers and three after, and each route not
    // to parameter 3 adds one: three routes with one to the record give 6 + 3 - 1 = 8.
    // callCopybook relies on this when it numbers the parameters.
    if (e.parameterCount != 6 + e.keyBuffers.size() -
                                static_cast<size_t>(std::count_if(std::begin(e.keyBuffers.routes),
                                                                  std::begin(e.keyBuffers.routes) + e.keyBuffers.size(),
                                                                  [](const auto& r) { return r.parameter == 3; }))) {
      std::cerr << "gen_copybooks: " << e.entryName << " has key-buffer parameters its count does not hold\n";
      return false;
    }
    std::string record;
    // A bad table row ends the run; copybooks already written for earlier rows stay on disk.
    if (!recordCopybook(e, &record)) return false;
    // The right side of &= is always evaluated, so one failed write makes the result false but the
    // remaining files are still tried.
    ok &= write(dir, std::string("entries/") + e.entryName + ".cpy", record);
    ok &= write(dir, std::string("calls/") + e.entryName + ".cpy", callCopybook(e));
  }
  return ok;
}

}  // namespace copybook
