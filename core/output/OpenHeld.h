#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "FilePlace.h"
#include "output/WhileWaiting.h"

namespace byteloom {

// Opens a new file for the build beneath the output folder and holds the name until the place is
// let go: no other build, in this process or another, may build the same name meanwhile. The old
// file under the name, if any, is left exactly as it was: it must be a regular file (or nothing),
// and it is replaced only by Publish. Where the system allows, the new file has no name until
// then and disappears with the process. Returns a descriptor for the platform's write call.
// Throws BuildFailure, and then leaves whatever had the name as it was. While a call waits on the
// storage, waiting (when given) lets the window handle its events, and may throw to stop.
int OpenHeld(const FileInFolder& file, FilePlace& place, WhileWaiting* waiting = nullptr);

// What became of a written file at its end.
struct Published {
    Published(std::string why = {}) : notBuilt(std::move(why)) {}  // NOLINT: a reason converts
    Published(const char* why) : notBuilt(why) {}                  // NOLINT: so does a literal one
    // Why the file is not there under its name: the caller removes its own file and reports it.
    std::string notBuilt;
    // The file has its name, but may not be on the disk for this reason: the caller reports it
    // and keeps the file.
    std::string notOnDisk;
};

// Gives the written file the user's name, replacing the old file, once every byte is written and
// on the disk and before fd is closed; then checks that the name in the output folder really
// leads to the file written (the folder may have been deleted or replaced meanwhile). Passes
// window events with waiting as OpenHeld does; a file that has its name when a pass throws keeps
// it.
Published Publish(FilePlace& place, int fd, WhileWaiting* waiting = nullptr);

// Removes the file that was written, if its name still leads to it, at once; fd is its open
// descriptor (on Windows it is left open on NUL), or -1 once it is closed. Returns an empty text
// when the file is gone (or never had a name), else why it stays. Passes window events with waiting
// as OpenHeld does.
std::string RemoveWritten(const FilePlace& place, int fd, WhileWaiting* waiting = nullptr);

// Closes the written file's descriptor: 0, or -1 with errno. On Linux through a ring, passing
// window events with waiting while a file system finishes the file.
int CloseWritten(int fd, WhileWaiting* waiting = nullptr);

// False writes every file through the page cache, as on a file system that cannot write
// straight to the disk.
void UseDirectWrites(bool use);

#ifndef _WIN32
// Opens the sub-folder parts beneath the folder handle, never through a link that leads out of
// it: with openat2 and RESOLVE_BENEATH when useOpenat2 is set and the kernel has it, else part by
// part, refusing every link. Returns a handle, or -1 with errno (EXDEV or ELOOP for a link).
int OpenSubfolder(int folder, const std::filesystem::path& parts, bool useOpenat2 = true);

// False builds every file under a temporary name, as on a file system without unnamed files.
void UseUnnamedFiles(bool use);

// Called by Publish just before the new file takes the name, so that a test can try another build
// of the name, or stop the process, just then; nullptr for none.
void BeforeRename(void (*hook)());
#endif

}  // namespace byteloom
