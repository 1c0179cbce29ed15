// The settings a data root keeps for every job that uses it (oahoa.conf at
// its top): which storage engine new files get, and what that engine needs.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace oahoa::recman::detail {

// The name of the settings file at the top of a data root.
inline constexpr const char* kRootSettingsFile = "oahoa.conf";

// "key = value" lines; blank lines and lines starting with '#' are skipped.
// Keys are lower case; values keep their case and inner spaces.
struct RootSettings {
  std::map<std::string, std::string> values;
  // The value of `key`, or `fallback` when the file does not set it.
  std::string get(const std::string& key, const std::string& fallback = "") const;
};

// Parses the text of a settings file; false (with the line in *bad) when a
// line is neither blank, a comment nor "key = value".
bool parseRootSettings(const std::string& text, RootSettings* out, std::string* bad);

// The settings of the current data root, read without following a link and
// read again only when the file changed; empty settings when there is none.
// False when the file exists but cannot be read or parsed (*problem says why).
bool rootSettings(RootSettings* out, std::string* problem);
// The lock of the settings kept from the last read (taken by a fork, see
// fork_and_exit.cpp).
std::mutex& rootSettingsMutex();

}  // namespace oahoa::recman::detail
