#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "DirectWrites_windows.h"
#include "FileWriter.h"
#include "FitCheck.h"
#include "OpenFailures.h"
#include "OpenHeld.h"
#include "PoolCalls_windows.h"
#include "Replace_windows.h"
#include "SystemErrors.h"
#include "output/BuildFailure.h"
#include "output/OutputFile.h"

// How a build's file comes to be on Windows. It is written under a hidden name of its own beside
// the user's, ".<name>.<16 hex digits>.part" (the same digits for every build of the name, a shape
// no user may give a build), hidden and marked for deletion from the start, so a process that
// dies in any way leaves nothing: the system closes its handles and a marked file goes with its
// last one. The mark keeps the name in the folder until then, so the name is also the build's
// lock: a second build cannot create it, and cannot open it while it is held without sharing.
// Only a whole file loses the mark and takes the user's name (Replace_windows.cpp); a build that
// fails or is stopped leaves the old file as it was. The rename replaces the old file's name,
// never its content, so a file with other names (hard links) keeps it under them.

namespace byteloom {
namespace {

constexpr std::size_t kLongestPart = 255;  // characters in one part of a path, on NTFS and FAT

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool directWrites = true;

std::uint64_t Random() {
    static std::mt19937_64 random{std::random_device{}()};
    return random();
}

// Closes a handle on every way out of a scope, unless it is released.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (valid()) ::CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_;
};

// The path as the system reads it: absolute, "." and ".." resolved, and the dots and spaces
// that end a name dropped. Two spellings of one name give the same text (but for case, which the
// file system ignores), so both builds of it find the same lock.
std::wstring FullPath(const std::wstring& path) {
    DWORD length = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    if (length > 0) length = ::GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
    full.resize(length < full.size() ? length : 0);
    return full;
}

std::uint64_t FileIndex(const BY_HANDLE_FILE_INFORMATION& info) {
    return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// Opens a name to look at it, without keeping anyone from anything, and without following a
// link it may be unless asked to.
HANDLE OpenToLookAt(const std::wstring& path, bool followLink = false) {
    return ::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

// Whether the name, followed, leads to the very folder that is open: the same volume and the
// same index on it.
bool LeadsTo(const std::wstring& path, HANDLE open) {
    BY_HANDLE_FILE_INFORMATION held{}, found{};
    const Handle named(OpenToLookAt(path, true));
    return named.valid() && ::GetFileInformationByHandle(open, &held) &&
           ::GetFileInformationByHandle(named.get(), &found) &&
           held.dwVolumeSerialNumber == found.dwVolumeSerialNumber &&
           FileIndex(held) == FileIndex(found);
}

// Sets or clears the mark that makes the open file go when its last handle closes.
// A file being built is hidden: it does not show beside the user's files, and a leftover of a
// build can be told from a file of the user's that has its name.
constexpr DWORD kBuilding = FILE_ATTRIBUTE_HIDDEN;

DWORD MarkForDeletion(HANDLE handle, bool deleted) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                        sizeof disposition)
               ? ERROR_SUCCESS
               : ::GetLastError();
}

// Whether some program holds the file open in a way that keeps its name from being replaced:
// without sharing deletion, or at all, since a rename over a file that is open fails.
bool OpenElsewhere(const std::wstring& path, DWORD share) {
    const Handle probe(::CreateFileW(path.c_str(), DELETE, share, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return !probe.valid() && (::GetLastError() == ERROR_SHARING_VIOLATION ||
                              ::GetLastError() == ERROR_LOCK_VIOLATION);
}

[[noreturn]] void OpenInAnotherProgram(const FileInFolder& file) {
    throw BuildFailure("The file \"" + DisplayPath(file.Path()) +
                       "\" was not built: another program has that file open. It was left as it "
                       "was; close it in that program or enter another name.");
}

// Holds each folder from the output folder down to the one the file goes into. A folder held
// without sharing deletion cannot be renamed or removed, so once it is held and seen to be no
// link, no link can take its place; the output folder itself may be a link.
void HoldFolders(const FileInFolder& file, const std::wstring& folder,
                 const std::vector<std::wstring>& parts, FilePlace& place) {
    std::wstring walked = folder;
    for (std::size_t k = 0; k <= parts.size(); ++k) {
        if (k > 0) walked += parts[k - 1] + L'\\';
        const DWORD notFollowed = k > 0 ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
        Handle held(::CreateFileW(walked.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | notFollowed, nullptr));
        if (!held.valid()) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_SHARING_VIOLATION) {
                CouldNotCreate(file, "a folder on its way is being moved or removed");
            }
            CouldNotCreate(file,
                           ReasonOf(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error));
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(held.get(), &info)) {
            CouldNotCreate(file, ReasonOf(::GetLastError()));
        }
        if (k > 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            LeadsThroughLink(file);
        }
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            CouldNotCreate(file, ReasonOf(ERROR_PATH_NOT_FOUND));
        }
        place.folders.push_back(held.release());
    }
}

// Refuses what the name must not replace, and tells whether there is an old file.
bool CheckOldFile(const FileInFolder& file, const std::wstring& path) {
    const Handle old(OpenToLookAt(path));
    if (!old.valid()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return false;
        CouldNotCreate(file, ReasonOf(error));
    }
    if (::GetFileType(old.get()) != FILE_TYPE_DISK) NotRegularFile(file);  // NUL, COM1 and such
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(old.get(), &info)) {
        CouldNotCreate(file, ReasonOf(::GetLastError()));
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) NameIsLink(file);
    // A folder, or a file the user made read-only, is not replaced.
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
        CouldNotCreate(file, ReasonOf(ERROR_ACCESS_DENIED));
    }
    return true;
}

// The unbuffered handle of a file written straight to the disk, closed on every way out until
// the descriptor takes it.
class Unbuffered {
public:
    Unbuffered() = default;
    ~Unbuffered() { reset(); }
    Unbuffered(const Unbuffered&) = delete;
    Unbuffered& operator=(const Unbuffered&) = delete;
    DirectCalls::File release() { return std::exchange(handle, nullptr); }
    void reset() {
        if (handle) UsedDirectCalls().Close(release());
    }

    DirectCalls::File handle = nullptr;
};

// Creates the file under its building name, marked for deletion, and, where direct is set,
// chooses the way it is written (with its unbuffered handle, when straight to the disk). A
// building name that is there already belongs to a build that holds it, or was left by one that
// ended between losing the mark and the rename (the power cut, a kill); such a leftover, still
// hidden, is removed once.
HANDLE CreateBuilding(const FileInFolder& file, const std::wstring& building, bool direct,
                      WriteWay& way, Unbuffered& unbuffered) {
    for (int attempt = 0;; ++attempt) {
        // Sharing no deletion keeps every other build out, and the mark every other writer. The
        // file's own attributes are read to know it again.
        Handle created(::CreateFileW(building.c_str(),
                                     GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES,
                                     ShareWhileBuilt(direct), nullptr, CREATE_NEW,
                                     kBuilding | FILE_FLAG_OVERLAPPED, nullptr));
        if (created.valid()) {
            // Before the mark, which makes Windows refuse every open of the file, the second
            // included; what dies meanwhile leaves a hidden file the next build takes over.
            if (direct) way = ChooseWay(UsedDirectCalls(), created.get(), unbuffered.handle);
            if (const DWORD error = BuildCalls().MarkForDeletion(created.get(), true)) {
                unbuffered.reset();
                created.reset();
                ::DeleteFileW(building.c_str());
                CouldNotCreate(file, ReasonOf(error));
            }
            return created.release();
        }
        const DWORD error = ::GetLastError();
        // A file marked for deletion refuses to be opened with "access denied".
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS &&
            error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
            CouldNotCreate(file, ReasonOf(error));
        }
        Handle left(::CreateFileW(
            building.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!left.valid()) {
            const DWORD held = ::GetLastError();
            if (held == ERROR_SHARING_VIOLATION || held == ERROR_LOCK_VIOLATION) {
                InUseByAnotherBuild(file);
            }
            if (held == ERROR_ACCESS_DENIED &&
                ::GetFileAttributesW(building.c_str()) != INVALID_FILE_ATTRIBUTES) {
                InUseByAnotherBuild(file);
            }
            if (held == ERROR_ACCESS_DENIED || attempt > 0) CouldNotCreate(file, ReasonOf(error));
            continue;  // gone since: its build has ended
        }
        // Only a file that still carries a build's mark is a leftover: one that another program
        // gave this name and shows is not Byteloom's to remove.
        BY_HANDLE_FILE_INFORMATION info{};
        if (attempt > 0 || !::GetFileInformationByHandle(left.get(), &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (info.dwFileAttributes & kBuilding) != kBuilding ||
            MarkForDeletion(left.get(), true) != ERROR_SUCCESS) {
            CouldNotCreate(file, "the name \"" + DisplayPath(building) +
                                     "\", where Byteloom builds it, is taken and cannot be "
                                     "removed");
        }
    }
}

// Runs steps, which look at the storage and may refuse the build, on the system's pool as
// OnPool does: a refusal there is thrown again here.
void OnPoolOrRefuse(const std::function<void()>& steps, WhileWaiting* waiting) {
    std::exception_ptr refused;
    OnPool(
        [&] {
            try {
                steps();
            } catch (...) {
                refused = std::current_exception();
            }
            return 0UL;
        },
        waiting);
    if (refused) std::rethrow_exception(refused);
}

}  // namespace

void UseDirectWrites(bool use) { directWrites = use; }

FilePlace::~FilePlace() {
    for (void* folder : folders) ::CloseHandle(folder);
}

int OpenHeld(const FileInFolder& file, FilePlace& place, WhileWaiting* waiting) {
    std::wstring folder = FullPath(file.folder.wstring());
    if (folder.empty()) CouldNotCreate(file, ReasonOf(::GetLastError()));
    if (folder.back() != L'\\') folder += L'\\';
    std::wstring path = FullPath(file.Path().wstring());
    // A device's name (NUL, COM1 and such) reads as the device wherever it is.
    if (path.starts_with(L"\\\\.\\")) NotRegularFile(file);
    while (path.size() > folder.size() && path.back() == L'\\') path.pop_back();
    // The name was checked to stay inside; it names the folder itself when nothing is left.
    if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) {
        CouldNotCreate(file, ReasonOf(path.empty() ? ::GetLastError() : ERROR_ACCESS_DENIED));
    }
    std::vector<std::wstring> parts;
    for (std::size_t start = folder.size(); start <= path.size();) {
        const std::size_t end = std::min(path.find(L'\\', start), path.size());
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    const std::wstring building = BuildingName(path);
    // The name's hidden names, whose leftovers must be found again, fit one part of a path.
    bool tooLong = building.size() >= MAX_PATH || parts.back().size() > kLongestName;
    for (const std::wstring& part : parts) tooLong = tooLong || part.size() > kLongestPart;
    if (tooLong) CouldNotCreate(file, ReasonOf(ERROR_FILENAME_EXCED_RANGE));
    parts.pop_back();

    // Read once, for the sharing and the way alike.
    const bool direct = directWrites && MayWriteDirect();
    bool old = false;
    Handle created;
    WriteWay way;
    Unbuffered unbuffered;
    OnPoolOrRefuse(
        [&] {
            HoldFolders(file, folder, parts, place);
            old = CheckOldFile(file, path);
            created.reset(CreateBuilding(file, building, direct, way, unbuffered));
        },
        waiting);
    // The building name is this build's lock now, so what an ended build of it left is no one's:
    // an old file it left aside comes back under a free name, and is then looked at as the old
    // file. Only then is the free space judged, which a leftover no longer takes: a refused build
    // must not keep its own leftover, and with it every later build of the name, out.
    PooledCalls calls(BuildCalls(), waiting);
    CleanLeftovers(calls, path);
    FitFacts facts;
    OnPoolOrRefuse(
        [&] {
            if (!old) old = CheckOldFile(file, path);
            facts = FitFactsOf(path, place.bytes, old);
        },
        waiting);
    RefuseWhatCannotFit(file, facts);
    BY_HANDLE_FILE_INFORMATION info{};
    OnPoolOrRefuse(
        [&] {
            // The old file is not touched yet; only its name will be, at the end.
            if (old && OpenElsewhere(path, kShareAll)) OpenInAnotherProgram(file);
            if (!::GetFileInformationByHandle(created.get(), &info)) {
                CouldNotCreate(file, ReasonOf(::GetLastError()));
            }
        },
        waiting);
    const int fd =
        ::_open_osfhandle(reinterpret_cast<std::intptr_t>(created.get()), _O_WRONLY | _O_BINARY);
    if (fd < 0) CouldNotCreate(file, ReasonOf(ERROR_TOO_MANY_OPEN_FILES));
    created.release();
    place.way = way;
    if (way.Direct()) WriteDirectThrough(fd, unbuffered.release());
    place.path = std::move(path);
    place.building = building;
    place.published = false;
    place.volume = info.dwVolumeSerialNumber;
    place.index = FileIndex(info);
    return fd;
}

Published Publish(FilePlace& place, int fd, WhileWaiting* waiting) {
    // Every write is back: the name is taken through the file's own handle alone.
    LetGoDirect(fd);
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    // The folder the file was built in must still be where the name leads: it is held, so on
    // Windows it cannot have moved, but a system that lets it move must not get a file there.
    const std::wstring folder = place.path.substr(0, place.path.rfind(L'\\') + 1);
    // The output folder may be a link; the folders below it were seen to be none.
    bool leads = false;
    OnPoolOrRefuse([&] { leads = !place.folders.empty() && LeadsTo(folder, place.folders.back()); },
                   waiting);
    if (!leads) {
        return Published("its folder was moved or replaced during the build");
    }
    // Once the file has the name, what fails is told in notOnDisk, never as a file to remove.
    PooledCalls calls(BuildCalls(), waiting);
    try {
        const Published published = GiveName(calls, place.path, handle, ReasonOf, Random);
        place.published = published.notBuilt.empty();
        return published;
    } catch (...) {
        // Stopped once the file has the name (Exit while a call was on the pool): it has
        // replaced the old file and stays, shown like any other.
        ReplaceCalls::Seen seen;
        if (BuildCalls().Look(place.path, handle, seen) == ERROR_SUCCESS && seen.same) {
            place.published = true;
            BuildCalls().Unhide(handle);
        }
        throw;
    }
}

int CloseWritten(int fd, WhileWaiting*) {
    LetGoDirect(fd);
    return ::_close(fd);
}

FolderFound LookForFolder(const std::filesystem::path& path, std::string& reason,
                          WhileWaiting* waiting) {
    std::error_code error;
    std::filesystem::file_type found = std::filesystem::file_type::none;
    OnPool(
        [&] {
            found = std::filesystem::status(path, error).type();
            return 0UL;
        },
        waiting);
    if (found == std::filesystem::file_type::none) {
        reason = error.message();
        return FolderFound::kCannotLook;
    }
    if (found == std::filesystem::file_type::not_found) return FolderFound::kMissing;
    return found == std::filesystem::file_type::directory ? FolderFound::kFolder
                                                          : FolderFound::kNotFolder;
}

std::string RemoveWritten(const FilePlace& place, int fd, WhileWaiting*) {
    // A file that has the name has replaced the old one: nothing of the build's is left to remove,
    // and removing it would leave neither.
    if (place.published) return {};
    if (fd >= 0) {
        const DWORD error = MarkForDeletion(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), true);
        if (error != ERROR_SUCCESS) return ReasonOf(error);
        // Windows deletes a file marked for it only once its last handle is closed: the
        // unbuffered one goes, and the descriptor is turned to NUL, which closes the file now,
        // while a writer below the caller may still write.
        LetGoDirect(fd);
        if (const int nul = ::_open("NUL", _O_WRONLY | _O_BINARY); nul >= 0) {
            ::_dup2(nul, fd);
            ::_close(nul);
        }
        return {};
    }

    // Closed already: only if the name still leads to the file that was written.
    const Handle handle(::CreateFileW(place.building.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                      kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) return ReasonOf(::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info)) return ReasonOf(::GetLastError());
    if (info.dwVolumeSerialNumber != place.volume || FileIndex(info) != place.index) {
        return "another file has taken its name";
    }
    const DWORD error = MarkForDeletion(handle.get(), true);
    return error == ERROR_SUCCESS ? std::string() : ReasonOf(error);
}

}  // namespace byteloom
