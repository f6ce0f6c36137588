#include "FileWriter.h"

#include <algorithm>
#include <vector>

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

// Only the pages the lines end on are touched here; the rest is filled by the caller.
AlignedLines MakeLineBuffer() {
    AlignedLines buffer = MakeAlignedLines(kBufferBytes);
    for (std::size_t end = kLineContent; end < kBufferBytes; end += kLineBytes) {
        buffer[end] = '\r';
        buffer[end + 1] = '\n';
    }
    return buffer;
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
