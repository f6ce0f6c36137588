#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Storage.h"
#include "output/WhileWaiting.h"

namespace byteloom {

// Makes the request as a plain system call, on this thread: its result as a ring gives it.
int MakeFolderCall(const FolderRequest& request);
// A ring that makes every request so, for the calls the kernel's ring does not make.
std::unique_ptr<Ring> OpenPlainRing();

// Holds the name in the folder against every other build on this machine until the returned
// descriptor is closed: -EADDRINUSE while another build holds it.
int HoldName(const struct stat& folder, const std::string& name);
// Reads the names in the open folder fd, in a helper process (no ring reads a folder), waiting
// with waiting's passes. 0 or a negative error number.
int ReadNames(int fd, std::vector<std::string>& names, WhileWaiting* waiting);
// Locks the new file fd where the file system has locks (some network ones have none, and their
// files are built all the same), in a helper process (no ring takes a lock); returns fd.
int Locked(int fd, WhileWaiting* waiting);

// Freeing the blocks of a large file is paid by whoever drops its last reference: on ext4 about
// 0.4 s for 512 MiB, and on a discarding virtual disk as long as writing it. The reference to an
// old file this large goes to a short-lived process that drops it once this one has, so "File
// Built." never waits for it.
constexpr std::int64_t kLargeOldFile = 64LL << 20;
// Hands held to a short-lived process, which closes it once the returned gate is closed: close
// held first. -1 where no process could be had.
int LetGoInBackground(int held);

}  // namespace byteloom
