#include "DirectWrites_windows.h"

#include <windows.h>
// After windows.h, which it needs.
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "FileWriter.h"
#include "SystemErrors.h"

// How a build's file is written straight to the disk on Windows. The file is made as ever, its
// handle through the system's cache; its volume's sectors are read from it, and where they suit the
// line buffers, the same file is opened once more with FILE_FLAG_NO_BUFFERING, before it is marked
// for deletion (Windows opens no marked file again). The whole line buffers go through that second
// handle, past the cache; the last lines, which are no whole number of sectors, go through the
// first once every write past the cache is back, so the file needs no padded block cut back at its
// end. The second handle is closed as soon as the file is written through the cache, and in any
// case before the file takes its name, is removed or is closed: a file marked for deletion goes
// only with its last handle.
namespace byteloom {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class SystemCalls : public DirectCalls {
public:
    unsigned long LookAtSectors(File file, Sectors& sectors) override {
        FILE_STORAGE_INFO storage{};
        FILE_ALIGNMENT_INFO alignment{};
        if (!::GetFileInformationByHandleEx(file, FileStorageInfo, &storage, sizeof storage) ||
            !::GetFileInformationByHandleEx(file, FileAlignmentInfo, &alignment,
                                            sizeof alignment)) {
            return ::GetLastError();
        }
        sectors.logical = storage.LogicalBytesPerSector;
        sectors.forSpeed = storage.PhysicalBytesPerSectorForPerformance;
        sectors.memoryMask = alignment.AlignmentRequirement;
        // Unknown, it may not.
        sectors.startsOnPhysical = storage.ByteOffsetForSectorAlignment == 0;
        return ERROR_SUCCESS;
    }

    unsigned long Reopen(File file, unsigned long access, unsigned long share, unsigned long flags,
                         File& opened) override {
        opened = ::ReOpenFile(file, access, share, flags);
        if (opened != INVALID_HANDLE_VALUE) return ERROR_SUCCESS;
        opened = nullptr;
        return ::GetLastError();
    }

    void Close(File file) override { ::CloseHandle(file); }
};

DirectCalls* usedCalls = nullptr;

// The unbuffered handles of the files written straight to the disk, by descriptor.
std::mutex handlesLock;
std::map<int, HANDLE>& DirectHandles() {
    static std::map<int, HANDLE>& handles = *new std::map<int, HANDLE>;
    return handles;
}

}  // namespace

DirectCalls& SystemDirectCalls() {
    static SystemCalls& calls = *new SystemCalls;
    return calls;
}

DirectCalls& UsedDirectCalls() { return usedCalls ? *usedCalls : SystemDirectCalls(); }

void UseDirectCalls(DirectCalls* calls) { usedCalls = calls; }

WriteWay ChooseWay(DirectCalls& calls, DirectCalls::File file, DirectCalls::File& direct) {
    direct = nullptr;
    DirectCalls::Sectors sectors;
    if (calls.LookAtSectors(file, sectors) != ERROR_SUCCESS) return {};
    // Writes should not split a physical sector, where the partition lets them line up with
    // them; a disk whose physical sector is larger than the line buffers' alignment is still
    // written at its logical one, which is all it refuses.
    std::size_t offset = sectors.logical;
    if (offset != 0 && sectors.startsOnPhysical && sectors.forSpeed > offset &&
        sectors.forSpeed % offset == 0 && kLinesAlignment % sectors.forSpeed == 0) {
        offset = sectors.forSpeed;
    }
    const std::size_t memory =
        std::max<std::size_t>(std::size_t{sectors.memoryMask} + 1, sectors.logical);
    const WriteWay way = DirectWay(memory, offset);
    if (!way.Direct()) return {};
    // Overlapped as the file's own handle, so that the ring's writes through it are too.
    DirectCalls::File opened = nullptr;
    if (calls.Reopen(file, GENERIC_WRITE, kShareAll, FILE_FLAG_NO_BUFFERING | FILE_FLAG_OVERLAPPED,
                     opened) != ERROR_SUCCESS ||
        !opened || opened == INVALID_HANDLE_VALUE) {
        return {};
    }
    direct = opened;
    return way;
}

unsigned long ShareWhileBuilt(bool direct) {
    return direct ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
}

DirectCalls::File FileHandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

DirectCalls::File WriteHandleOf(int fd, bool& direct) {
    {
        const std::lock_guard<std::mutex> lock(handlesLock);
        const auto found = DirectHandles().find(fd);
        direct = found != DirectHandles().end();
        if (direct) return found->second;
    }
    return FileHandleOf(fd);
}

void WriteDirectThrough(int fd, DirectCalls::File direct) {
    const std::lock_guard<std::mutex> lock(handlesLock);
    DirectHandles()[fd] = direct;
}

void LetGoDirect(int fd) {
    HANDLE direct = nullptr;
    {
        const std::lock_guard<std::mutex> lock(handlesLock);
        const auto found = DirectHandles().find(fd);
        if (found == DirectHandles().end()) return;
        direct = found->second;
        DirectHandles().erase(found);
    }
    UsedDirectCalls().Close(direct);
}

int WriteErrnoOf(unsigned long error, bool direct) {
    return direct && error == ERROR_INVALID_PARAMETER ? EINVAL : ErrnoOf(error);
}

}  // namespace byteloom
