#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "OpenFailures.h"
#include "OpenHeld.h"

namespace byteloom {
namespace {

// The reasons users know from the C library where the system's error has one, else the
// system's own text.
std::string Reason(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
            return std::generic_category().message(ENOENT);
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return std::generic_category().message(EACCES);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return std::generic_category().message(ENOSPC);
        case ERROR_TOO_MANY_OPEN_FILES:
            return std::generic_category().message(EMFILE);
        default:
            break;
    }
    std::string text = std::system_category().message(static_cast<int>(error));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

bool IsReparsePoint(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::uint64_t FileIndex(const BY_HANDLE_FILE_INFORMATION& info) {
    return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// Marks the open file to go when its last handle closes.
std::string DeleteOnClose(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                     sizeof disposition)) {
        return {};
    }
    return Reason(::GetLastError());
}

}  // namespace

FilePlace::~FilePlace() = default;

int OpenHeld(const FileInFolder& file, FilePlace& place) {
    // No folder on the way beneath the output folder may be a link or a junction.
    std::filesystem::path walked = file.folder;
    for (const auto& part : file.name.parent_path()) {
        walked /= part;
        if (IsReparsePoint(walked)) LeadsThroughLink(file);
    }
    std::filesystem::path path = file.Path();
    path.make_preferred();

    // Sharing only reading keeps every other writer out, and nothing is emptied before the file
    // is known and held. A link is opened as itself, so it can be refused.
    const HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            InUseByAnotherBuild(file);
        }
        CouldNotCreate(file, Reason(error));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD failure = ERROR_SUCCESS;
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        NotRegularFile(file);  // a device name such as NUL or COM1
    }
    if (!::GetFileInformationByHandle(handle, &info)) failure = ::GetLastError();
    if (failure == ERROR_SUCCESS && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        ::CloseHandle(handle);
        NameIsLink(file);
    }
    if (failure == ERROR_SUCCESS && !::SetEndOfFile(handle)) failure = ::GetLastError();
    if (failure != ERROR_SUCCESS) {
        ::CloseHandle(handle);
        CouldNotCreate(file, Reason(failure));
    }
    const int fd =
        ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        CouldNotCreate(file, Reason(ERROR_TOO_MANY_OPEN_FILES));
    }
    place.path = path.wstring();
    place.volume = info.dwVolumeSerialNumber;
    place.index = FileIndex(info);
    return fd;
}

std::string RemoveWritten(const FilePlace& place, int fd) {
    if (fd >= 0) return DeleteOnClose(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));

    // Closed already: only if the name still leads to the file that was written.
    const HANDLE handle =
        ::CreateFileW(place.path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Reason(::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    std::string kept;
    if (!::GetFileInformationByHandle(handle, &info)) {
        kept = Reason(::GetLastError());
    } else if (info.dwVolumeSerialNumber != place.volume || FileIndex(info) != place.index) {
        kept = "another file has taken its name";
    } else {
        kept = DeleteOnClose(handle);
    }
    ::CloseHandle(handle);
    return kept;
}

// The file has had its name since it was opened; the Windows side gives it its name at the end
// in its own change.
std::string Publish(FilePlace&, int) { return {}; }

}  // namespace byteloom
