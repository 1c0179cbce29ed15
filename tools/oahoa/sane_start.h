// The values a CommonArea starts with before its first call: shared by the
// OAHOAINI copybook that gen_copybooks writes and by `oahoa call`.
#pragma once

#include <cstdint>
#include <cstring>

#include "oahoa/common_area.h"

namespace oahoa::sane_start {

inline constexpr char kTextCaseMode = 'T';          // name fields keep the case they were typed in
inline constexpr char kTempDriveLetter = 'C';       // the temporary directory oahoa init makes
inline constexpr char kUser[] = "BATCHJOB";         // eight characters: it goes into work-file names
inline constexpr uint16_t kManagerWordArg = 0;      // zero, not two spaces

static_assert(sizeof kUser - 1 == 8, "the user identifier fills its field");

// Spaces everywhere, then the fields above. `common` holds the whole area.
inline void apply(char* common) {
  std::memset(common, ' ', common_area::kCommonAreaSize);
  common[common_area::kTextCaseMode] = kTextCaseMode;
  common[common_area::kTempDriveLetter] = kTempDriveLetter;
  std::memcpy(common + common_area::kLogSourceFirst, kUser, sizeof kUser - 1);
  std::memcpy(common + common_area::kManagerWordArg, &kManagerWordArg, sizeof kManagerWordArg);
}

}  // namespace oahoa::sane_start
