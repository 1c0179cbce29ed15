// The preload lists of the default platform: the module libraries that entry
// points with a preload list load before a file of theirs is created.
#include <iterator>
#include <string_view>

#include "oahoa/platform.h"

namespace oahoa::runtime {
namespace {

// Deployment data: the module libraries of the application, in load order.
// Fixed positions: 1 is the system-services library that every catalog
// lookup loads, 19 is this library and 20 the second library of its module.
// The other names are placeholders ("module-NN.dll") for the deployment to
// replace with the file names of its installed module libraries.
constexpr const char* kFullList[] = {
    "corebase-01.dll", "module-02.dll", "module-03.dll", "module-04.dll",
    "module-05.dll", "module-06.dll", "module-07.dll", "module-08.dll",
    "module-09.dll", "module-10.dll", "module-11.dll", "module-12.dll",
    "module-13.dll", "module-14.dll", "module-15.dll", "module-16.dll",
    "module-17.dll", "module-18.dll", "oahoa-sav1.dll", "oahoa-sav2.dll",
    "module-21.dll", "module-22.dll", "module-23.dll", "module-24.dll",
    "module-25.dll", "module-26.dll", "module-27.dll", "module-28.dll",
    "module-29.dll", "module-30.dll", "module-31.dll", "module-32.dll",
    "module-33.dll", "module-34.dll", "module-35.dll", "module-36.dll",
    "module-37.dll", "module-38.dll", "module-39.dll", "module-40.dll",
    "module-41.dll", "module-42.dll", "module-43.dll", "module-44.dll",
    "module-45.dll", "module-46.dll", "module-47.dll", "module-48.dll",
    "module-49.dll", "module-50.dll", "module-51.dll", "module-52.dll",
    "module-53.dll",
};
static_assert(sizeof kFullList / sizeof kFullList[0] == 53, "the full list has 53 libraries");

// This library's own file, then the second library of its module.
constexpr const char* kModulePair[] = {kFullList[18], kFullList[19]};

constexpr bool namesAreUnique() {
  for (const char* a : kFullList) {
    int seen = 0;
    for (const char* b : kFullList) seen += std::string_view(a) == std::string_view(b);
    if (seen != 1) return false;
  }
  return true;
}
static_assert(namesAreUnique(), "each library is listed once");
static_assert(std::string_view(kFullList[0]) == "corebase-01.dll");
static_assert(std::string_view(kFullList[18]).size() == 14 && std::string_view(kFullList[18]).ends_with(".dll"));
static_assert(std::string_view(kFullList[19]).size() == 14 && std::string_view(kFullList[19]).ends_with(".dll"));

}  // namespace

int preloadList(void*, int list, const char* const** names) {
  switch (list) {
    case OAHOA_PRELOAD_FULL_LIST:
      *names = kFullList;
      return static_cast<int>(std::size(kFullList));
    case OAHOA_PRELOAD_MODULE_PAIR:
      *names = kModulePair;
      return static_cast<int>(std::size(kModulePair));
    default:
      *names = nullptr;
      return 0;
  }
}

}  // namespace oahoa::runtime
