#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace byteloom {

// Where the Windows shell is missing, the desktop's standard opener (xdg-open) stands in for it,
// started with the file as its one argument, in a session of its own and with every signal at
// its default. First a check program answers whether the file is there (started with the file as
// its last argument; exit status 0 for yes), since storage that has stopped answering (a stopped
// network or FUSE mount) holds whoever looks at it.
//
// Both run under a helper process that is no child of the program's: the program forks once, and
// that child starts the helper and ends at once, so it is reaped at once. The helper waits for
// the check at most patience, starts the opener, waits for it and sends each step back through a
// pipe. So the program never waits on storage or on the opener, no process it starts is left to
// it to reap, and a check that hangs holds only the helper. What the helper reports is read by
// ShellRequest, as it arrives.
//
// The results are the Windows shell's: a value above 32 when the opener started (and, once it
// has ended, when it ended well), else 2 when file does not exist, 5 when the opener may not be
// run, 8 when no process could be made, 28 when the folder did not answer within patience, and
// 31 when nothing could open the file: no opener could be started, or it ended with a status
// other than 0.
inline constexpr std::int32_t kShellOpenStarted = 42;
inline constexpr std::int32_t kShellFileNotFound = 2;
inline constexpr std::int32_t kShellAccessDenied = 5;
inline constexpr std::int32_t kShellOutOfResources = 8;
inline constexpr std::int32_t kShellNotAnswering = 28;
inline constexpr std::int32_t kShellNoOpener = 31;

// A request handed to the helper, and what has come back of it so far.
class ShellRequest {
public:
    explicit ShellRequest(int reportFd) : fd_(reportFd) {}
    ~ShellRequest();
    ShellRequest(const ShellRequest&) = delete;
    ShellRequest& operator=(const ShellRequest&) = delete;

    // Readable whenever more has come back, or everything has (its end).
    int Descriptor() const { return fd_; }

    // Takes in what has come back, without waiting. True once the request is over: the check
    // failed, the opener could not start, or it has ended.
    bool Read();

    // Whether the opener has started (it may have ended since).
    bool Started() const { return started_; }

    // What the request has come to so far: kShellOpenStarted while it goes on and after an
    // opener that ended well or was ended by a signal; else the failure.
    std::int32_t Result() const { return result_; }

private:
    void TakeIn(int kind, int value);

    int fd_;
    bool over_ = false;
    bool started_ = false;
    std::int32_t result_ = kShellOpenStarted;
    std::string partial_;  // a record not yet whole
};

// Hands file to the helper. Returns the request, or nothing with the failure in failure when no
// helper could be started. Waits for no storage and for no process but the short-lived fork.
std::unique_ptr<ShellRequest> StartShellRequest(const std::string& file,
                                                const std::vector<std::string>& existsCheck,
                                                std::chrono::milliseconds patience,
                                                std::int32_t& failure);

// The request, waited for until the opener has started or the request is over, at most patience
// and a second more: for a caller with no event loop to watch the request. Returns its result;
// the opener's end is not waited for.
std::int32_t ShellOpen(const std::string& operation, const std::string& file,
                       std::int32_t showCommand);
std::int32_t ShellOpen(const std::string& operation, const std::string& file,
                       std::int32_t showCommand, const std::vector<std::string>& existsCheck,
                       std::chrono::milliseconds patience);

// test(1), by its full path, so that it is found whatever PATH holds.
inline const std::vector<std::string> kShellExistsCheck = {"/usr/bin/test", "-e"};

// How long Show Files waits for the folder to answer.
inline constexpr std::chrono::milliseconds kShellPatience{2000};

}  // namespace byteloom
