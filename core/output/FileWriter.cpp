#include "FileWriter.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#ifdef _WIN32
#include <malloc.h>
#else
#include <sys/mman.h>
#endif

namespace byteloom {
namespace {

bool preferPlain = false;
Storage* storage = nullptr;

Storage& Used() { return storage ? *storage : SystemStorage(); }

}  // namespace

WritePath ChosenWritePath() {
    // Probed once: a ring that can be set up now can be set up for every file that follows.
    static const WritePath chosen =
        MakeRingWriter(-1, {}, SystemStorage(), nullptr) ? WritePath::kRing : WritePath::kPlain;
    return chosen;
}

void PreferWritePath(WritePath path) { preferPlain = path == WritePath::kPlain; }

bool PlainPathPreferred() { return preferPlain; }

void UseStorage(Storage* used) { storage = used; }

Storage& UsedStorage() { return Used(); }

void KeepForever(std::shared_ptr<void> kept) {
    // Never destroyed, so that not even the end of the process frees what it keeps.
    static auto* const keptForever = new std::vector<std::shared_ptr<void>>;
    keptForever->push_back(std::move(kept));
}

std::unique_ptr<FileWriter> MakeFileWriter(int fd, WriteWay way, WhileWaiting* waiting) {
    if (!preferPlain && ChosenWritePath() == WritePath::kRing) {
        // Should the ring still be refused for this file (out of locked memory, say), the plain
        // path writes the same bytes.
        if (auto ring = MakeRingWriter(fd, way, Used(), waiting)) return ring;
    }
    return MakePlainWriter(fd, way, Used(), waiting);
}

bool MayWriteDirect() { return !preferPlain && ChosenWritePath() == WritePath::kRing; }

WriteWay DirectWay(std::size_t memoryAlign, std::size_t offsetAlign) {
    const std::size_t align = std::max(memoryAlign, offsetAlign);
    // A power of two that divides the buffers' alignment, and so every whole buffer.
    if (offsetAlign == 0 || kLinesAlignment % align != 0) return {};
    return {align};
}

void FreeAlignedLines::operator()(char* lines) const {
#ifdef _WIN32
    _aligned_free(lines);
#else
    std::free(lines);
#endif
}

AlignedLines MakeAlignedLines(std::size_t bytes) {
#ifdef _WIN32
    // Windows gives large pages only to a program granted the right to lock memory.
    void* lines = _aligned_malloc(std::max<std::size_t>(bytes, 1), kLinesAlignment);
#else
    const bool huge = bytes > 0 && bytes % kHugePageBytes == 0;
    const std::size_t align = huge ? kHugePageBytes : kLinesAlignment;
    void* lines =
        std::aligned_alloc(align, (std::max<std::size_t>(bytes, 1) + align - 1) / align * align);
    // Only advice: where the system has no huge pages to give, the memory is the same.
    if (lines && huge) madvise(lines, bytes, MADV_HUGEPAGE);
#endif
    if (!lines) throw std::bad_alloc();
    return AlignedLines(static_cast<char*>(lines));
}

// Only the pages the lines end on are touched here; the rest is filled by the caller.
void EndLines(char* buffer) {
    for (std::size_t end = kLineContent; end < kBufferBytes; end += kLineBytes) {
        buffer[end] = '\r';
        buffer[end + 1] = '\n';
    }
}

void Waits::BackOff(int retry) {
    auto pause = kFirstBackOff * (1 << std::min(retry - 1, 8));
    if (pause > kLongestBackOff) pause = kLongestBackOff;
    // In slices, so that the window handles its events meanwhile.
    while (pause > decltype(pause)::zero()) {
        const auto slice = std::min<decltype(pause)>(pause, kWaitSlice);
        storage_.Sleep(slice);
        pause -= slice;
        Pass();
    }
}

}  // namespace byteloom
