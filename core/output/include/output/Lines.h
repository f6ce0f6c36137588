#pragma once

#include <cstddef>

namespace byteloom {

// Every line of an output file: 1022 characters, then carriage return and line feed.
inline constexpr std::size_t kLineContent = 1022;
inline constexpr std::size_t kLineBytes = 1024;

// Lines go to the kernel in buffers of this many whole lines, so no write splits a line.
inline constexpr std::size_t kBufferLines = 1024;
inline constexpr std::size_t kBufferBytes = kBufferLines * kLineBytes;

}  // namespace byteloom
