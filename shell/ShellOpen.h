#pragma once

#include <cstdint>
#include <string>

namespace byteloom {

// Where the Windows shell is missing: hands file to the desktop's standard opener (xdg-open),
// started directly with the file as its one argument. Returns a value above 32 when the opener
// started, 2 when file does not exist, 31 when no opener could be started. Waits only for the
// start, not for the browser.
std::int32_t ShellOpen(const std::string& operation, const std::string& file,
                       std::int32_t showCommand);

inline constexpr std::int32_t kShellOpenStarted = 42;
inline constexpr std::int32_t kShellFileNotFound = 2;
inline constexpr std::int32_t kShellNoOpener = 31;

}  // namespace byteloom
