// Why a data file could not be opened, made or written: the file, the
// status with its meaning, and what to do; permission problems named as such.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace oahoa::cli {

// Why a file could not be opened, with what to do about it. A file, side file
// or directory this job may not read or write is named as "permission denied".
std::string openProblem(std::string_view name, uint16_t status);
// Why a file could not be made; a directory this job may not write is
// "permission denied". Hints about the status are the caller's to add.
std::string createProblem(std::string_view name, uint16_t status);
// Why a write to an open file failed; a file this job may only read is
// "permission denied".
std::string writeProblem(std::string_view name, uint16_t status);

}  // namespace oahoa::cli
