#include "FixedBuilds.h"

#include <algorithm>
#include <cstring>

#include "BuildFrame.h"
#include "RunningFile.h"
#include "builds/Builds.h"
#include "output/OutputFile.h"

namespace byteloom {
namespace {

void RunFixedBuild(BuildWindow& window, std::string_view pattern, std::int32_t repeats) {
    RunBuildCommand(window, [&] {
        const auto name = CheckedFileName(window);
        if (!name) return;
        const FileInFolder path = OutputPath(window, *name);
        const std::string line = RepeatPattern(pattern, repeats);
        const std::string sizeText = window.FileSizeText();
        const auto size = ParseFixedSize(sizeText);
        if (!size) SizeOutOfRange(path, sizeText, kLowestRoundedSize, kHighestRoundedSize);
        WriteRepeatedLines(window, line, *size, path);
        window.SetCaption(kFileBuiltCaption);
    });
}

}  // namespace

std::string RepeatPattern(std::string_view text, std::int32_t count) {
    std::string result;
    if (count > 0) result.reserve(text.size() * static_cast<std::size_t>(count));
    for (std::int32_t k = 1; k <= count; ++k) result += text;
    return result;
}

void WriteRepeatedLines(BuildWindow& window, const std::string& line, FixedSize size,
                        const FileInFolder& path) {
    // Counted before the file is opened, so a size with no line count leaves any old file alone.
    const auto lines = RoundedLineCount(size);
    if (!lines)
        SizeOutOfRange(path, FormatFixedSize(size), kLowestRoundedSize, kHighestRoundedSize);
    // Every line is the same, so a block of copies made once is written again and again, several
    // writes of it at once; made before the file, it outlives every write of it.
    // Aligned, so that it can be written straight to the disk, and the size of a huge page.
    const std::size_t blockLines = std::min<std::size_t>(
        kHugePageBytes / kLineBytes, *lines > 0 ? static_cast<std::size_t>(*lines) : 0);
    const AlignedLines block = MakeAlignedLines(blockLines * kLineBytes);
    for (std::size_t k = 0; k < blockLines; ++k) {
        char* at = block.get() + k * kLineBytes;
        std::memset(at, 0, kLineContent);
        std::memcpy(at, line.data(), std::min(line.size(), kLineContent));
        at[kLineContent] = '\r';
        at[kLineContent + 1] = '\n';
    }
    RunningFile file(path, *lines);

    Progress progress(window, size.ToDouble());
    file->PassEventsWith(progress);
    std::size_t pending = 0;
    for (std::int64_t i = 1; i <= *lines; ++i) {
        if (++pending == blockLines) {
            file->WriteKeptLines(block.get(), pending * kLineBytes);
            pending = 0;
        }
        progress.LineWritten(i);
    }
    file->WriteKeptLines(block.get(), pending * kLineBytes);
    file->Close();
}

void BuildOnes(BuildWindow& window) { RunFixedBuild(window, "1", 1022); }
void BuildZeroes(BuildWindow& window) { RunFixedBuild(window, "0", 1022); }
void BuildAlternatingOnesAndZeroes(BuildWindow& window) { RunFixedBuild(window, "10", 511); }

}  // namespace byteloom
