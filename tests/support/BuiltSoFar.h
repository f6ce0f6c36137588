#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#ifdef __linux__
#include <sys/stat.h>
#endif

namespace byteloom::testing {

// How much of the file at path this process has written so far: the file may have no name yet
// while it is built (it is then open in this process, its old place shown as deleted), or it
// may stand under its name.
inline std::uintmax_t BuiltSoFar(const std::filesystem::path& path) {
#ifdef __linux__
    const std::string folder = path.parent_path().string() + "/";
    std::error_code none;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", none)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), none).string();
        if (none || !target.starts_with(folder) || !target.ends_with(" (deleted)")) continue;
        struct stat seen {};
        if (::stat(entry.path().c_str(), &seen) == 0 && S_ISREG(seen.st_mode)) {
            return static_cast<std::uintmax_t>(seen.st_size);
        }
    }
#endif
    std::error_code missing;
    const auto size = std::filesystem::file_size(path, missing);
    return missing ? 0 : size;
}

}  // namespace byteloom::testing
