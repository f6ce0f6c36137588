#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "OpenHeld.h"

namespace byteloom {

// The system calls by which a written file takes its name on Windows, behind one face so that a
// test can put a small fake folder in their place and fail any of them. Files are the system's
// handles; each call returns 0 or the system's error code.
class ReplaceCalls {
public:
    using File = void*;
    virtual ~ReplaceCalls() = default;

    // Puts the open file's data and size on the disk.
    virtual unsigned long Flush(File file) = 0;
    // Sets or clears the mark that makes the file go with its last handle.
    virtual unsigned long MarkForDeletion(File file, bool deleted) = 0;
    // Shows the file, hidden while it was built, like any other.
    virtual unsigned long Unhide(File file) = 0;
    // Opens the file that has the name, sharing everything, so that it lives on whole when the
    // name is taken from it; ERROR_FILE_NOT_FOUND when nothing has the name.
    virtual unsigned long Hold(const std::wstring& path, File& held) = 0;
    // Gives the open file the name: with replace, over what has it, even while that is held open
    // (where the file system cannot, it refuses with ERROR_ACCESS_DENIED or such); else only a
    // free name.
    virtual unsigned long Rename(File file, const std::wstring& path, bool replace) = 0;
    // Puts the folder's names on the disk; ERROR_INVALID_FUNCTION or such where the file system
    // does not flush a folder.
    virtual unsigned long FlushFolder(const std::wstring& folder) = 0;
    // Closes a held file; a large one, whose close frees many blocks, off the window's thread.
    virtual void LetGo(File held) = 0;

    // What has the name, not through a link: ERROR_FILE_NOT_FOUND when nothing does; else
    // whether it is a file of the disk (no folder, link or device) and whether it is the open
    // file given (when one is).
    struct Seen {
        bool file = false;
        bool same = false;
    };
    virtual unsigned long Look(const std::wstring& path, File open, Seen& seen) = 0;

    // For the leftovers: the names in the folder that match the pattern ('*' for any text), a
    // name moved into a free name, and a name removed.
    virtual unsigned long List(const std::wstring& folder, const std::wstring& pattern,
                               std::vector<std::wstring>& names) = 0;
    virtual unsigned long Move(const std::wstring& from, const std::wstring& to) = 0;
    virtual unsigned long Remove(const std::wstring& path) = 0;

    // The bytes free to this user in the folder, after quotas.
    virtual unsigned long FreeSpace(const std::wstring& folder, std::uint64_t& bytes) = 0;
};

// The real system's calls.
ReplaceCalls& SystemReplaceCalls();

// The calls the builds make: the system's, or those a test put in their place (nullptr gives
// the system's back).
ReplaceCalls& BuildCalls();
void UseReplaceCalls(ReplaceCalls* calls);

// The longest name a build takes, in UTF-16 units: its hidden names fit one part of a path.
inline constexpr std::size_t kLongestName = 255 - 1 - 1 - 16 - 5;

// The hidden name, beside path, under which a build writes its file: ".NAME.<16 hex digits>.part",
// of the shape no user may give a build. It is the same for every build of the name, so that
// the file system's own rules for names (case, for one) make it the build's lock.
std::wstring BuildingName(const std::wstring& path);

// Gives the written file the name path, replacing the old file, and puts the name on the disk.
// The file is open as file under its building name, marked for deletion and hidden; it stays
// hidden when it does not get the name, and marked unless marking it again failed (the caller's
// removal marks it again). Once it has the name, nothing fails it: what goes wrong then is told
// in notOnDisk. reason turns a system error code into the user's words; random gives the hidden
// names.
Published GiveName(ReplaceCalls& calls, const std::wstring& path, ReplaceCalls::File file,
                   std::string (*reason)(unsigned long), std::uint64_t (*random)());

// The hidden name, beside path, under which the old file waits while the new one takes its
// name where the file system cannot replace a file held open: ".NAME.<16 hex digits>.old".
std::wstring AsideName(const std::wstring& path, std::uint64_t random);

// Puts back an old file that a build which ended between the steps left aside, if path is still
// free; removes it only once path is seen to hold a file again, and leaves it for a later build
// on any other answer. Only the build that holds the name may call it.
void CleanLeftovers(ReplaceCalls& calls, const std::wstring& path);

}  // namespace byteloom
