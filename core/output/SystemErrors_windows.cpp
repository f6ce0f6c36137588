#include <windows.h>

#include <cerrno>
#include <system_error>

#include "SystemErrors.h"

namespace byteloom {
namespace {

// The codes a call on an open file can fail with, by what they mean to the user; 0 for those
// that have no match in the C library and are named by the system's own text.
int Match(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS:
            return 0;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_TOO_LARGE:
            return EFBIG;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_PATHNAME:
            return ENOENT;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_COMMITMENT_LIMIT:
            return ENOMEM;
        // The system's pools run short for a large write while others hold them: the writer
        // tries again after a pause, a few times, as for EAGAIN from a kernel.
        case ERROR_NO_SYSTEM_RESOURCES:
        case ERROR_NONPAGED_SYSTEM_RESOURCES:
        case ERROR_PAGED_SYSTEM_RESOURCES:
        case ERROR_WORKING_SET_QUOTA:
            return EAGAIN;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        // A disk, a stick or a network share that fails, went away or does not answer.
        case ERROR_IO_DEVICE:
        case ERROR_CRC:
        case ERROR_SEEK:
        case ERROR_SECTOR_NOT_FOUND:
        case ERROR_WRITE_FAULT:
        case ERROR_READ_FAULT:
        case ERROR_GEN_FAILURE:
        case ERROR_NOT_READY:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
        case ERROR_NO_MEDIA_IN_DRIVE:
        case ERROR_MEDIA_CHANGED:
        case ERROR_UNRECOGNIZED_MEDIA:
        case ERROR_DISK_CORRUPT:
        case ERROR_FILE_CORRUPT:
        case ERROR_DISK_OPERATION_FAILED:
        case ERROR_IO_INCOMPLETE:
        case ERROR_UNEXP_NET_ERR:
        case ERROR_NETNAME_DELETED:
        case ERROR_BAD_NETPATH:
        case ERROR_SEM_TIMEOUT:
            return EIO;
        // An I/O cancelled (its thread ended, or CancelIoEx): it is not tried again.
        case ERROR_OPERATION_ABORTED:
            return ECANCELED;
        default:
            return -1;
    }
}

}  // namespace

int ErrnoOf(unsigned long error) {
    const int matched = Match(error);
    return matched < 0 ? EIO : matched;
}

std::string ReasonOf(unsigned long error) {
    if (error == ERROR_FILENAME_EXCED_RANGE) return "the name is too long";
    // A file held by another program is better named by the system's text.
    const int matched = Match(error);
    if (matched > 0 && matched != EBADF && error != ERROR_SHARING_VIOLATION &&
        error != ERROR_LOCK_VIOLATION) {
        return std::generic_category().message(matched);
    }
    std::string text = std::system_category().message(static_cast<int>(error));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

}  // namespace byteloom
