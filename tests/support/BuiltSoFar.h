#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#ifdef __linux__
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace byteloom::testing {

#ifdef _WIN32
// Whether name, in the folder of path, is the hidden name a build of path writes under.
inline bool IsBuildingName(const std::wstring& name, const std::filesystem::path& path) {
    const std::wstring head = L"." + path.filename().wstring() + L".";
    return name.size() == head.size() + 16 + 5 && name.starts_with(head) &&
           name.ends_with(L".part");
}
#endif

// How much of the file at path this process has written so far: the file may have no name yet
// while it is built (it is then open in this process and shown as deleted), a hidden temporary
// name beside path, or stand under its name.
inline std::uintmax_t BuiltSoFar(const std::filesystem::path& path) {
#ifdef __linux__
    const std::string folder = path.parent_path().string() + "/";
    const std::string temporary = folder + "." + path.filename().string() + ".";
    std::error_code none;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", none)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), none).string();
        if (none || !target.starts_with(folder)) continue;
        if (!target.ends_with(" (deleted)") && !target.starts_with(temporary)) continue;
        struct stat seen {};
        if (::stat(entry.path().c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) continue;
        // A file written straight to the disk has its whole size from the start, in blocks
        // that read as a hole until written: what is written is what comes before the first.
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        const off_t hole = fd < 0 ? -1 : ::lseek(fd, 0, SEEK_HOLE);
        if (fd >= 0) ::close(fd);
        return static_cast<std::uintmax_t>(hole < 0 ? seen.st_size : hole);
    }
#endif
    std::error_code missing;
#ifdef _WIN32
    // Built under a hidden ".<name>.<digits>.part" beside its name, which Windows will not open
    // while it is built: its size is read from the folder's listing.
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), missing)) {
        if (!IsBuildingName(entry.path().filename().wstring(), path)) continue;
        std::error_code gone;
        const auto size = entry.file_size(gone);
        if (!gone) return size;
    }
#endif
    const auto size = std::filesystem::file_size(path, missing);
    return missing ? 0 : size;
}

// Whether a build's file for path is there: being built (unnamed and open in this process, or
// under its temporary name beside path) or standing under its name.
inline bool BeingBuiltOrThere(const std::filesystem::path& path) {
    std::error_code none;
#ifdef __linux__
    const std::string folder = path.parent_path().string() + "/";
    const std::string temporary = folder + "." + path.filename().string() + ".";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", none)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), none).string();
        if (none || !target.starts_with(folder)) continue;
        if (target.ends_with(" (deleted)") || target.starts_with(temporary)) return true;
    }
#endif
#ifdef _WIN32
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), none)) {
        if (IsBuildingName(entry.path().filename().wstring(), path)) return true;
    }
#endif
    return std::filesystem::exists(path, none);
}

}  // namespace byteloom::testing
