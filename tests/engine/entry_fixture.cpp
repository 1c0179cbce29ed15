// The engine-test fixture: binds the scripted platform and calls the entry
// points by name, through oahoa_call_entry with the table's index.
#include "entry_fixture.h"

#include <cstring>

#include "oahoa/common_area.h"
#include "oahoa/oahoa.h"

namespace oahoa::testing {
namespace {

std::vector<size_t> keyWidths(const EntryPointSettings& settings) {
  // Six parameters are not separate key buffers, so a count of 12 gives six widths and a count of
  // 6 gives none. The subtraction is unsigned, so the count must be at least 6.
  std::vector<size_t> widths(settings.parameterCount - 6u, 0);
  for (size_t i = 0; i < settings.keyBuffers.size(); ++i) {
    const KeyBufferRoute& r = settings.keyBuffers.routes[i];
    // Parameter 4 lands in slot 0, the same shift Caller::key uses. Routes to lower parameters are
    // skipped, and a slot without a route keeps width 0.
    if (r.parameter >= 4) widths.at(r.parameter - 4u) = r.width;
  }
  return widths;
}

}  // namespace

std::string text(const std::vector<uint8_t>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string text(const std::vector<uint8_t>& bytes, size_t from, size_t n) {
  if (bytes.size() < from + n) return "<" + std::to_string(bytes.size()) + " bytes>";
  return std::string(reinterpret_cast<const char*>(bytes.data()) + from, n);
}

int16_t i16(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 2) return -32768;
  int16_t v;
  // memcpy reads the value in host byte order without needing the bytes to be aligned.
  std::memcpy(&v, bytes.data(), 2);
  return v;
}

int32_t callExported(const EntryPointSettings& settings, void** argv) {
  // The index is the distance from the start of kEntryTable, so settings must refer to an element
  // of that table; a copy would give a meaningless index.
  return oahoa_call_entry(static_cast<int>(&settings - kEntryTable.data()), argv);
}

// Both settings and the context are held by reference and must outlive the Caller. The fixture
// declares its callers after the context, so they are destroyed first.
Caller::Caller(const EntryPointSettings& s, GuardedBuffer& context)
    : settings(s), buffers(s.parameterCount, s.recordLength, keyWidths(s)), context_(context) {}

void** Caller::argv() {
  void** a = buffers.argv();
  // Slot 0 is replaced on each call, so all callers of one test pass the same context block.
  a[0] = context_.data();
  return a;
}

void EntryPointTest::SetUp() {
  table_ = platform.table();
  ASSERT_EQ(oahoa_bind_platform(&table_), 0);
  oahoa_release_all();
  for (const EntryPointSettings& settings : kEntryTable) {
    const std::string name = fileNameFor(settings);
    // Entries with the same lookup name, such as OAHOA90 and OAHOA90A, register the same catalog
    // name and file.
    platform.addCatalogEntry(padded(ScriptedPlatform::upperName(settings.lookupName), 8), name, settings.recordLength,
                             1024);
    platform.addFile(name);
  }
  platform.setDate("20261222");
  platform.setTime("18301234");
  // Clearing comes last so that a test's trace starts without events from the setup.
  platform.clearEvents();
}

void EntryPointTest::TearDown() {
  // The release runs while the scripted platform is still bound; unbinding has to come second.
  oahoa_release_all();
  oahoa_bind_platform(nullptr);
}

Caller& EntryPointTest::caller(std::string_view entry) {
  auto it = callers_.find(std::string(entry));
  if (it != callers_.end()) return *it->second;
  const EntryPointSettings* settings = findEntry(entry);
  if (settings == nullptr) throw std::invalid_argument("unknown entry point " + std::string(entry));
  auto made = std::make_unique<Caller>(*settings, context);
  // The marker is set only on creation, so a later call on the same entry point starts with the
  // status the previous one left.
  made->buffers.status.set("#######");
  return *callers_.emplace(std::string(entry), std::move(made)).first->second;
}

int32_t EntryPointTest::callWith(Caller& c, std::string_view operation, std::string_view keyNumber,
                                 std::string_view openMode) {
  // Only these three buffers are rewritten; record, keys and status keep what the test or the last
  // call put there.
  c.buffers.operation.set(operation);
  c.buffers.keyNumber.set(keyNumber);
  c.buffers.openMode.set(openMode);
  return callExported(c.settings, c.argv());
}

int32_t EntryPointTest::call(std::string_view entry, std::string_view operation, std::string_view keyNumber,
                             std::string_view openMode) {
  return callWith(caller(entry), operation, keyNumber, openMode);
}

std::string EntryPointTest::fileNameFor(const EntryPointSettings& settings) {
  return "C:\\DATA\\" + ScriptedPlatform::upperName(settings.lookupName) + ".DAT";
}

std::string EntryPointTest::padded(std::string_view text, size_t width) {
  // Longer text is cut and shorter text filled with blanks: at width 8, "OAHOA90" gains one blank
  // and a ten-character name loses two.
  std::string s(text.substr(0, width));
  s.resize(width, ' ');
  return s;
}

void EntryPointTest::setContext(size_t offset, std::string_view text) {
  // Just the text's own bytes are written, with no terminator or padding, and the caller must keep
  // offset plus length inside the context.
  std::memcpy(context.data() + offset, text.data(), text.size());
}

std::string EntryPointTest::contextText(size_t offset, size_t width) const {
  return std::string(context.data() + offset, width);
}

void EntryPointTest::setWorkFileContext(std::string_view assignedFileName) {
  setContext(common_area::kTempDriveLetter, "C");
  setContext(common_area::kLogSourceFirst, "ABCD1234");
  // An empty name leaves the field untouched instead of blanking it.
  if (!assignedFileName.empty())
    setContext(common_area::kAssignedFileName, padded(assignedFileName, common_area::field("assignedFileName").width));
}

std::vector<uint16_t> EntryPointTest::managerOperations() const {
  std::vector<uint16_t> ops;
  for (const Event& e : platform.managerCalls()) ops.push_back(e.operation);
  return ops;
}

}  // namespace oahoa::testing
