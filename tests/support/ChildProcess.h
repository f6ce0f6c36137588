#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "RecordingWindow.h"

namespace byteloom::testing {

// Runs body in a child process, whose window records are brought back into window: returns what
// body returned, or nothing when body could not get its fixture ready.
std::optional<std::string> InChildProcess(RecordingWindow& window,
                                          const std::function<std::optional<std::string>()>& body);

// In a child process: a tmpfs of 1 MiB over the folder, in mount and user namespaces of its own.
bool MountSmallDisk(const std::filesystem::path& folder);

// Sets a file-size limit, with its signal ignored, until it goes out of scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uintmax_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    std::uintmax_t old_;
    void (*oldHandler_)(int);
};

}  // namespace byteloom::testing
