#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FilePlace.h"
#include "HiddenNames.h"

namespace byteloom {

// The system calls by which a build's file comes to be and takes its name, behind one face so
// that a test can put a small fake folder in their place and fail any of them. Each returns 0 or
// a descriptor, or a negative error number.
class FolderCalls {
public:
    virtual ~FolderCalls() = default;

    // Holds the name in the folder against every other build on this machine until the returned
    // descriptor is closed: -EADDRINUSE while another build holds it.
    virtual int HoldName(const struct stat& folder, const std::string& name) = 0;
    // The names in the folder.
    virtual int List(int folder, std::vector<std::string>& names) = 0;
    // What has the name, without following a link.
    virtual int Look(int folder, const std::string& name, struct stat& seen) = 0;
    virtual int LookAt(int fd, struct stat& seen) = 0;
    // A new file for writing, locked while it is open: without a name (-EOPNOTSUPP where the file
    // system makes none), or under a name that must be free.
    virtual int CreateUnnamed(int folder) = 0;
    virtual int CreateNamed(int folder, const std::string& name) = 0;
    // Gives a file without a name the name, which must be free.
    virtual int Link(int fd, int folder, const std::string& name) = 0;
    // Holds the file that has the name, so that it lives on if the name is taken from it.
    virtual int Hold(int folder, const std::string& name) = 0;
    // Moves from over to, replacing what has that name, or only into a free name.
    virtual int Rename(int folder, const std::string& from, const std::string& to,
                       bool replace) = 0;
    virtual int Unlink(int folder, const std::string& name) = 0;
    // Puts the folder's names on the disk.
    virtual int SyncFolder(int folder) = 0;
    virtual void Close(int fd) = 0;
    // Drops a held file whose last reference may free bytes blocks, off the window's thread
    // where that is long.
    virtual void LetGo(int held, std::int64_t bytes) = 0;
};

// Makes the new file of a build in the folder, which holds name: takes the name's hold, removes
// what builds that are no longer running left there, looks at what has the name now, which must
// be a regular file or nothing, and calls beforeCreate (which may throw) just before the file is
// made. Fills place (but its folder and file) and returns the new file's descriptor; else a
// negative error number, or one of these.
constexpr int kNameInUse = -100000;    // another build holds the name
constexpr int kNameIsLink = -100001;   // a link has the name
constexpr int kNameNotFile = -100002;  // something other than a regular file or folder has it
int MakeBuildFile(FolderCalls& calls, int folder, const struct stat& where, const std::string& name,
                  bool unnamed, FilePlace& place,
                  const std::function<void()>& beforeCreate = nullptr);

// Gives the written file, whose data is on the disk, the user's name in one step, and puts the
// name on the disk. Empty when it has; else why not, with named telling whether the file has the
// name nonetheless (and so must be kept).
std::string GiveName(FolderCalls& calls, FilePlace& place, int fd, bool& named);

// Removes the written file's hidden name, if it still leads to the file; never the user's name,
// which the file keeps once it has it. Empty when the file has no hidden name now, else why it
// stays.
std::string RemoveName(FolderCalls& calls, const FilePlace& place);

// Called just before the new file takes the name; nullptr for none.
void CallBeforeRename(void (*hook)());

}  // namespace byteloom
