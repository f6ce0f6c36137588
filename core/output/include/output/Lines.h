#pragma once

#include <cstddef>
#include <memory>

namespace byteloom {

// Every line of an output file: 1022 characters, then carriage return and line feed.
inline constexpr std::size_t kLineContent = 1022;
inline constexpr std::size_t kLineBytes = 1024;

// Lines go to the kernel in buffers of this many whole lines, so no write splits a line.
inline constexpr std::size_t kBufferLines = 1024;
inline constexpr std::size_t kBufferBytes = kBufferLines * kLineBytes;

// Memory that a file written straight to the disk is written from starts at a multiple of this,
// as the disks of today ask (512 or 4096 bytes).
inline constexpr std::size_t kLinesAlignment = 4096;

// Room of a whole number of these is asked of Linux in huge pages. The disk then reads a write
// from a few pieces of memory, not hundreds of 4 KiB pages; straight to the disk, a build took
// about half the time.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

struct FreeAlignedLines {
    void operator()(char* lines) const;
};
using AlignedLines = std::unique_ptr<char[], FreeAlignedLines>;

// Room for bytes of lines at a multiple of kLinesAlignment, and of kHugePageBytes where bytes
// is a multiple of it. Throws std::bad_alloc.
AlignedLines MakeAlignedLines(std::size_t bytes);

}  // namespace byteloom
