#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace byteloom {

// Where the Windows shell is missing: hands file to the desktop's standard opener (xdg-open),
// started directly with the file as its one argument, in a session of its own and with every
// signal at its default. Returns a value above 32 when the opener started, else one of the
// Windows shell's failures: 2 when file does not exist, 5 when the opener may not be run, 31
// when no opener could be started, 28 when the folder did not answer within patience (a
// stopped network or FUSE mount), which is all the window waits for it. Waits only for the
// start, not for the browser.
std::int32_t ShellOpen(const std::string& operation, const std::string& file,
                       std::int32_t showCommand);

// The same, with the check of file that answers whether it exists (it may block for as long as
// its storage does) and the patience given.
using FileExists = std::function<bool(const std::string& file)>;
std::int32_t ShellOpen(const std::string& operation, const std::string& file,
                       std::int32_t showCommand, FileExists exists,
                       std::chrono::milliseconds patience);

inline constexpr std::int32_t kShellOpenStarted = 42;
inline constexpr std::int32_t kShellFileNotFound = 2;
inline constexpr std::int32_t kShellAccessDenied = 5;
inline constexpr std::int32_t kShellNotAnswering = 28;
inline constexpr std::int32_t kShellNoOpener = 31;

// How long Show Files waits for the folder to answer.
inline constexpr std::chrono::milliseconds kShellPatience{2000};

}  // namespace byteloom
