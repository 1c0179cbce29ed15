// Case folding of the composite records: the text-case switch of the context
// brings four record fields, and the key-4 buffer when key 4 is asked for,
// to upper or lower case once per call, before anything else touches them.
#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "oahoa/common_area.h"
#include "entry_fixture.h"
#include "oahoa/oahoa.h"

namespace oahoa::testing {
namespace {

// kRecord marks a table row as a field of the record; kKeyFour marks one of the key buffer and is
// also the number handed to c.key() to reach it.
constexpr unsigned kRecord = 3, kKeyFour = 6;
// The folded key field starts at 4 and is 40 wide, so it ends exactly at this width and the first
// four bytes of the buffer stay as they were.
constexpr size_t kKeyFourWidth = 44;

// A run of bytes to convert, counted from the start of the buffer that parameter names. The same
// rows drive the expected text and the expected conversion list, so a changed row moves both
// expectations together.
struct FoldField {
  unsigned parameter;
  size_t offset;
  size_t width;
  // The row is skipped unless the call's key number is exactly "0004".
  bool onlyForKeyFour;
};

// In the order the fields are converted.
const std::vector<FoldField> kFoldFields = {
    {kRecord, 21, 40, false}, {kKeyFour, 4, 40, true}, {kRecord, 61, 40, false},
    {kRecord, 184, 40, false}, {kRecord, 305, 25, false},
};

const char* const kEntries[] = {"OAHOA02", "OAHOA110", "OAHOA113"};

// Mixed-case letters with digits and punctuation between them.
std::string mixed(size_t width, size_t seed) {
  // There are 26 characters, matching the modulo in the loop, so the terminating null is never
  // copied. Seed 0 starts with "aB1cD-" and seed 5 with "-eF.gH", which keeps record and key text
  // different at equal offsets.
  static const char kChars[] = "aB1cD-eF.gH2iJ,kL mN3oP/qR";
  std::string s(width, ' ');
  for (size_t i = 0; i < width; ++i) s[i] = kChars[(i + seed) % 26];
  return s;
}

// Converts plain ASCII letters by arithmetic, without the locale, and leaves digits, blanks and
// punctuation alone. The length cannot change, which folded() relies on when it puts a part back.
std::string upper(std::string s) {
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}
std::string lower(std::string s) {
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

enum class Fold { none, up, down };

// The test for 'N' is case-sensitive: 'n', a blank and 'S' fall through to the last branch and
// mean lower case.
Fold foldFor(char mode) { return mode == 'T' ? Fold::none : mode == 'N' ? Fold::up : Fold::down; }

// Checks folding from two sides: folded() predicts the final text, while expectedConversions()
// predicts the addresses, widths and order of the conversions. The second catches a repeated
// conversion, which would leave the text unchanged.
class CaseFolding : public EntryPointTest {
 protected:
  struct Buffers {
    std::string record, keyFour;
  };

  // Call this before the engine call. The returned strings are copies, so they still hold the
  // mixed text after the caller's buffers have been folded.
  Buffers fill(Caller& c) {
    Buffers b{mixed(c.settings.recordLength, 0), mixed(kKeyFourWidth, 5)};
    c.setRecord(b.record);
    c.key(kKeyFour).set(b.keyFour);
    return b;
  }

  // The buffers as they should be after folding.
  static Buffers folded(Buffers b, Fold fold, bool keyFour) {
    if (fold == Fold::none) return b;
    // Bytes outside the listed runs stay mixed, so comparing whole buffers also exposes a
    // conversion that reaches too far. The runs at 21 and 61 touch: the first covers 21 to 60, the
    // second 61 to 100.
    for (const FoldField& f : kFoldFields) {
      if (f.onlyForKeyFour && !keyFour) continue;
      std::string& target = f.parameter == kRecord ? b.record : b.keyFour;
      // substr shortens a part that runs past the end and throws if the offset itself is past it,
      // so the record needs at least 305 + 25 = 330 bytes for a full last field.
      const std::string part = target.substr(f.offset, f.width);
      target.replace(f.offset, f.width, fold == Fold::up ? upper(part) : lower(part));
    }
    return b;
  }

  // Case conversions the engine asked for on the caller's buffers, in order.
  struct Conversion {
    Event::Kind kind;
    // Compared as an address, so converting a copy of the field does not count as converting the
    // caller's buffer.
    const void* field;
    size_t width;
    bool operator==(const Conversion&) const = default;
  };
  std::vector<Conversion> conversionsOnCallerBuffers(Caller& c) {
    std::vector<Conversion> out;
    for (const Event& e : platform.events()) {
      if (e.kind != Event::upper && e.kind != Event::lower) continue;
      // Conversions that start in other memory are left out, since the engine may convert text of
      // its own. The start address decides; the width is kept for the later comparison.
      if (inside(e.data, c.record(), c.settings.recordLength) || inside(e.data, c.key(kKeyFour).data(), kKeyFourWidth))
        out.push_back({e.kind, e.data, e.dataLength});
    }
    return out;
  }
  std::vector<Conversion> expectedConversions(Caller& c, Fold fold, bool keyFour) {
    std::vector<Conversion> out;
    if (fold == Fold::none) return out;
    for (const FoldField& f : kFoldFields) {
      if (f.onlyForKeyFour && !keyFour) continue;
      char* base = f.parameter == kRecord ? c.record() : c.key(kKeyFour).data();
      out.push_back({fold == Fold::up ? Event::upper : Event::lower, base + f.offset, f.width});
    }
    return out;
  }
  // The range is half open: with a width of 44, offset 43 is inside and offset 44 is not.
  static bool inside(const void* p, const char* begin, size_t width) {
    const char* q = static_cast<const char*>(p);
    return q >= begin && q < begin + width;
  }
  void setMode(char mode) { setContext(common_area::kTextCaseMode, std::string(1, mode)); }
};

// The parameters are the entry point, the text-case character and the key number as the caller
// writes it.
class FoldByMode : public CaseFolding,
                   public ::testing::WithParamInterface<std::tuple<const char*, char, const char*>> {};

TEST_P(FoldByMode, FieldsAreFoldedInOrderOnTheCallersBuffers) {
  const auto [entry, mode, key] = GetParam();
  // The comparison is on the exact text, so " 004" and "004 " expect an unfolded key-4 buffer
  // although they contain the same digit.
  const bool keyFour = std::string(key) == "0004";
  setMode(mode);
  Caller& c = caller(entry);
  const Buffers before = fill(c);
  if (keyFour) platform.setKeyCaptureWidth(5, kKeyFourWidth);  // only the key-4 buffer is that wide
  callWith(c, "00005", key);

  const Buffers expected = folded(before, foldFor(mode), keyFour);
  EXPECT_EQ(c.buffers.record.str(), expected.record);
  EXPECT_EQ(c.key(kKeyFour).str(), expected.keyFour);
  // Mode 'T' expects an empty list, key "0004" in the other modes five conversions, and the
  // remaining keys four.
  EXPECT_EQ(conversionsOnCallerBuffers(c), expectedConversions(c, foldFor(mode), keyFour));
  // A key-4 read searches with the folded key.
  if (keyFour) {
    const auto reads = platform.managerCalls(5);
    ASSERT_EQ(reads.size(), 1u);
    // The address shows that the caller's own buffer went to the record manager; the captured
    // bytes below show that it was already folded at that moment.
    EXPECT_EQ(reads[0].key, c.key(kKeyFour).data());
    EXPECT_EQ(std::string(reads[0].keyBytes.begin(), reads[0].keyBytes.end()), expected.keyFour);
  }
}

INSTANTIATE_TEST_SUITE_P(ModesAndKeys, FoldByMode,
                         ::testing::Combine(::testing::ValuesIn(kEntries), ::testing::Values('T', 'N', ' ', 'S', 'n'),
                                            ::testing::Values("0004", "0000", "0002", " 004", "004 ")));

// Writes store the folded text; on OAHOA02 the cleaning works on it.
TEST_F(CaseFolding, InsertStoresTheFoldedTextAndCleansIt) {
  // Earlier rounds leave events behind, so the log is cleared in each round before the single
  // write is counted.
  for (const char* entry : kEntries) {
    for (char mode : {'N', 'S'}) {
      SCOPED_TRACE(std::string(entry) + " mode " + mode);
      setMode(mode);
      Caller& c = caller(entry);
      const Buffers before = fill(c);
      platform.clearEvents();
      platform.setDataCaptureLimit(2, 708);
      callWith(c, "00002");
      // No key number is passed here, so the key-4 row is left out of the expectation.
      const Buffers expected = folded(before, foldFor(mode), false);
      const auto writes = platform.managerCalls(2);
      ASSERT_EQ(writes.size(), 1u);
      EXPECT_EQ(std::string(writes[0].dataBytes.begin(), writes[0].dataBytes.end()), expected.record);
      const auto quita = platform.programCalls("QUITA");
      if (std::string(entry) != "OAHOA02") {
        EXPECT_TRUE(quita.empty());
        continue;
      }
      ASSERT_FALSE(quita.empty());
      // The second argument of the first QUITA call starts with the folded 40 bytes from record
      // offset 21, so the cleaning receives text that is already folded.
      EXPECT_EQ(std::string(quita[0].args[1].begin(), quita[0].args[1].begin() + 40), expected.record.substr(21, 40));
    }
  }
}

// Folding happens once, at the start of the call: before the catalog is
// read, and not again when the access repeats.
TEST_F(CaseFolding, FoldsOncePerCallBeforeTheFileIsOpened) {
  struct Case {
    const char* name;
    const char* op;
    const char* key;
    // The numeric form of op, used both to queue the statuses and to count the record manager
    // calls.
    uint16_t code;
    std::vector<uint16_t> statuses;
  };
  setMode('N');
  // Each status list ends in 0 after one or two refusals, so the access has to repeat. The insert
  // with key "0004" also shows that the key-4 buffer is folded by key number and not just for
  // reads.
  for (const Case& k : {Case{"locks", "00002", "0004", 2, {84, 84, 0}}, Case{"conflict", "00003", "0001", 3, {80, 0}},
                        Case{"lost file", "00005", "0004", 5, {3006, 0}}}) {
    for (const char* entry : kEntries) {
      SCOPED_TRACE(std::string(entry) + " " + k.name);
      // Without the release, a file left open by the previous round would need no catalog read,
      // and there would be nothing to compare the folding with.
      oahoa_release_all();
      Caller& c = caller(entry);
      fill(c);
      platform.clearEvents();
      for (uint16_t s : k.statuses) platform.pushStatus(k.code, s);
      callWith(c, k.op, k.key);
      const bool keyFour = std::string(k.key) == "0004";
      EXPECT_EQ(conversionsOnCallerBuffers(c), expectedConversions(c, Fold::up, keyFour));
      // At least two calls prove that the access did repeat; otherwise a single set of conversions
      // would prove nothing.
      EXPECT_GE(platform.managerCalls(k.code).size(), 2u);
      // Every conversion on a caller buffer precedes the catalog read.
      size_t catalog = 0, lastFold = 0, i = 0;
      for (const Event& e : platform.events()) {
        // Zero stands for not found yet, so the first catalog read is kept. If there is none,
        // catalog stays 0 and the final comparison fails, because no unsigned index is below 0.
        if (e.kind == Event::program && catalog == 0 && e.name == "SCONA02") catalog = i;
        if ((e.kind == Event::upper || e.kind == Event::lower) &&
            (inside(e.data, c.record(), c.settings.recordLength) || inside(e.data, c.key(kKeyFour).data(), kKeyFourWidth)))
          lastFold = i;
        ++i;
      }
      EXPECT_LT(lastFold, catalog);
    }
  }
}

TEST_F(CaseFolding, CloseRequestFoldsNothing) {
  for (const char* entry : kEntries) {
    for (char mode : {'N', ' '}) {
      SCOPED_TRACE(std::string(entry) + " mode '" + mode + "'");
      setMode(mode);
      Caller& c = caller(entry);
      callWith(c, "00005", "0000");  // open
      // The opening call has folded the buffers, so they are filled again to give the close
      // request mixed text to leave alone.
      const Buffers before = fill(c);
      platform.clearEvents();
      callWith(c, "00001", "0004");
      // This counts conversions on whatever memory, which is stricter than looking at the caller's
      // buffers alone.
      EXPECT_EQ(platform.count(Event::upper) + platform.count(Event::lower), 0u);
      EXPECT_EQ(c.buffers.record.str(), before.record);
      EXPECT_EQ(c.key(kKeyFour).str(), before.keyFour);
      EXPECT_EQ(platform.managerCalls(1).size(), 1u);
    }
  }
}

// Deletes are folded like reads; a read the record manager does not answer
// with a record leaves the folded text in the caller's record.
TEST_F(CaseFolding, DeletesAndUnansweredReadsKeepTheFoldedText) {
  setMode('N');
  for (const char* op : {"00004", "00005"}) {
    SCOPED_TRACE(op);
    Caller& c = caller("OAHOA110");
    const Buffers before = fill(c);
    // std::stoi turns "00004" into 4, so the status is queued for the same operation that the
    // caller requests.
    platform.pushStatus(static_cast<uint16_t>(std::stoi(op)), 4);
    callWith(c, op, "0004");
    EXPECT_EQ(c.status(), "0000004");
    const Buffers expected = folded(before, Fold::up, true);
    EXPECT_EQ(c.buffers.record.str(), expected.record);
    EXPECT_EQ(c.key(kKeyFour).str(), expected.keyFour);
  }
}

}  // namespace
}  // namespace oahoa::testing
