#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "random/RandomSource.h"

// What the random source's portable core shares with the code of an instruction set.
namespace byteloom {

// Where the next character goes: lines of `length` characters, `stride` bytes apart.
struct LineCursor {
    char* line;
    std::size_t at;
    std::size_t length;
    std::size_t stride;

    void Put(const char* characters, std::size_t n) {
        while (n > 0) {
            const std::size_t take = std::min(n, length - at);
            std::memcpy(line + at, characters, take);
            characters += take;
            n -= take;
            at += take;
            if (at == length) {
                line += stride;
                at = 0;
            }
        }
    }
};

// Writes `chunks` times RandomSource::kChunk characters, two steps of every lane each time, and
// leaves the lanes stepped past them.
using ChunkFill = void (*)(RandomSource::State& state, LineCursor& out, std::size_t chunks);

// The fills of one instruction set, or none where the processor lacks it.
struct ChunkFills {
    ChunkFill characters = nullptr;
    ChunkFill onesAndZeroes = nullptr;
};
ChunkFills Avx2Fills();

}  // namespace byteloom
