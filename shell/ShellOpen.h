#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// The same, with the program that answers whether file exists (started with file as its last
// argument; exit status 0 for yes) and the patience given. The check runs as a child process:
// on storage that has stopped answering only the child hangs.
std::int32_t ShellOpen(const std::string& operation, const std::string& file,
                       std::int32_t showCommand, const std::vector<std::string>& existsCheck,
                       std::chrono::milliseconds patience);

// test(1), by its full path, so that it is found whatever PATH holds.
inline const std::vector<std::string> kShellExistsCheck = {"/usr/bin/test", "-e"};

inline constexpr std::int32_t kShellOpenStarted = 42;
inline constexpr std::int32_t kShellFileNotFound = 2;
inline constexpr std::int32_t kShellAccessDenied = 5;
inline constexpr std::int32_t kShellNotAnswering = 28;
inline constexpr std::int32_t kShellNoOpener = 31;

// How long Show Files waits for the folder to answer.
inline constexpr std::chrono::milliseconds kShellPatience{2000};

}  // namespace byteloom
