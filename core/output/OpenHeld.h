#pragma once

#include <filesystem>
#include <string>

#include "output/OutputFolder.h"

namespace byteloom {

// Opens the file for writing beneath its folder and holds it until it is closed: it must be a
// regular file (or a new one) that no other build holds, and it is emptied only once it is held.
// Returns a descriptor for the platform's write call. Throws BuildFailure and then leaves
// whatever had the name as it was.
int OpenHeld(const FileInFolder& file, FilePlace& place);

// Gives the whole file the user's name, replacing the old file, and checks that the name leads
// to it; fd is its open descriptor. Returns an empty text, or why the file did not get its name
// (the caller then removes it).
std::string Publish(FilePlace& place, int fd);

// Removes the file that was written, if its name still leads to it; fd is its open descriptor,
// or -1 once it is closed. Returns an empty text when the file is gone, else why it stays.
std::string RemoveWritten(const FilePlace& place, int fd);

#ifndef _WIN32
// Opens the sub-folder parts beneath the folder handle, never through a link that leads out of
// it: with openat2 and RESOLVE_BENEATH when useOpenat2 is set and the kernel has it, else part by
// part, refusing every link. Returns a handle, or -1 with errno (EXDEV or ELOOP for a link).
int OpenSubfolder(int folder, const std::filesystem::path& parts, bool useOpenat2 = true);
#endif

}  // namespace byteloom
