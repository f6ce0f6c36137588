#pragma once

#include <cstddef>
#include <memory>
#include <new>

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

struct FreeAlignedLines {
    void operator()(char* lines) const {
        ::operator delete[](lines, std::align_val_t{kLinesAlignment});
    }
};
using AlignedLines = std::unique_ptr<char[], FreeAlignedLines>;

// Room for bytes of lines at a multiple of kLinesAlignment. Throws std::bad_alloc.
inline AlignedLines MakeAlignedLines(std::size_t bytes) {
    return AlignedLines(new (std::align_val_t{kLinesAlignment}) char[bytes]);
}

}  // namespace byteloom
