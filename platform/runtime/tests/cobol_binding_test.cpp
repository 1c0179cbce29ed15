// The registry's answers when the process has a COBOL run-time: a module of
// the run-time's is used in place of the built-in of its name, and every
// event that can change which program answers is seen at the next call.
#include <dlfcn.h>

#include <filesystem>

#include "oahoa/common_area.h"
#include "runtime.h"
#include "temp_root.h"

// A run-time of our own, found by the binding as it finds the real one: it
// resolves names among the loaded objects and counts its cancels.
namespace {
int g_initialised = 0;
int g_cancels = 0;
}  // namespace

extern "C" {
__attribute__((visibility("default"))) int cob_is_initialized() { return g_initialised; }
__attribute__((visibility("default"))) void* cob_resolve_cobol(const char* name, int, int) {
  return dlsym(RTLD_DEFAULT, name);
}
__attribute__((visibility("default"))) int cob_call(const char* name, int argc, void** argv) {
  void* entry = dlsym(RTLD_DEFAULT, name);
  return entry ? reinterpret_cast<int (*)(int, void**)>(entry)(argc, argv) : -1;
}
__attribute__((visibility("default"))) void cob_cancel(const char*) { ++g_cancels; }
__attribute__((visibility("default"))) void cob_stop_run(int) {}
}

namespace oahoa::testing {
namespace {

int32_t hostAnswer(void*, int, void**) { return 300; }

class CobolBinding : public TempDataRoot {
 protected:
  void SetUp() override {
    TempDataRoot::SetUp();
    std::filesystem::create_directories(file("modules"));
    setenv("COB_LIBRARY_PATH", file("modules").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("COB_LIBRARY_PATH");
    TempDataRoot::TearDown();
  }
  // QUITA's answer: 0 from the built-in, 703 from the module, 300 from the host.
  int32_t quita() {
    std::vector<char> common(OAHOA_COMMON_AREA_SIZE, ' ');
    std::string text = field("a b", 4096);
    int32_t length = 3;
    void* argv[3] = {common.data(), text.data(), &length};
    return registry.call("QUITA", 3, argv);
  }
  // SCONR01's answer: 0 from the built-in, 806 from the module.
  int32_t registration() {
    std::vector<char> common(OAHOA_COMMON_AREA_SIZE, ' ');
    std::string name = field("OAHOA47", 8), fileName = field("", 44), result = "  ";
    int16_t recordLength = 0, pageSize = 0;
    void* argv[6] = {common.data(), name.data(), fileName.data(), &recordLength, &pageSize, result.data()};
    return registry.call("SCONR01", 6, argv);
  }
  runtime::CobolRuntime cobol;
  runtime::ProgramRegistry registry{&cobol};
};

TEST_F(CobolBinding, EveryChangeOfWhoAnswersIsSeenAtTheNextCall) {
  EXPECT_EQ(quita(), 0);  // no run-time up: the built-ins
  EXPECT_EQ(registration(), 0);
  g_initialised = 1;
  EXPECT_EQ(quita(), 0);  // up, but no module: the built-ins, and the misses are kept
  EXPECT_EQ(registration(), 0);
  std::filesystem::copy_file(OAHOA_TEST_COBOL_MODULE, file("modules/QUITA.so"));
  std::filesystem::create_symlink(file("modules/QUITA.so"), file("modules/SCONR01.so"));
  EXPECT_EQ(quita(), 0) << "a miss is probed again only after a library load or a release";
  EXPECT_EQ(registration(), 0);

  registry.release("quita");  // a release forgets its name's miss
  EXPECT_EQ(quita(), 703);
  EXPECT_EQ(registration(), 0);
  cobol.forgetMisses();  // what a library load does: every miss
  EXPECT_EQ(registration(), 806);
  EXPECT_EQ(quita(), 703);

  ASSERT_EQ(registry.add("quita", hostAnswer, nullptr), 0);
  EXPECT_EQ(quita(), 300);
  ASSERT_EQ(registry.add("QUITA", nullptr, nullptr), 0);
  EXPECT_EQ(quita(), 703);

  registry.release("Quita");  // a release of a COBOL program cancels it in the run-time
  EXPECT_EQ(g_cancels, 1);
  EXPECT_EQ(quita(), 703);

  g_initialised = 0;  // the run-time gone: the built-in again
  EXPECT_EQ(quita(), 0);
  g_initialised = 1;
  EXPECT_EQ(quita(), 703);
}

}  // namespace
}  // namespace oahoa::testing
