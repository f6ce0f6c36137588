/*
 * Builds files of random lines in two variants, which differ in the filler they use and in how the
 * size text becomes a line count. Both run inside RunBuildCommand and settle name and size before
 * the file is opened, then hand the shared writer a pointer to their filler. Failures and
 * cancelling travel as exceptions, so the "File Built." caption is set only once Close has
 * returned.
 */
#include <algorithm>

#include "BuildFrame.h"
#include "RunningFile.h"
#include "Size.h"
#include "builds/Builds.h"
#include "output/OutputFile.h"
#include "random/RandomSource.h"

namespace byteloom {
namespace {

using FillLines = void (RandomSource::*)(char*, std::size_t, std::size_t, std::size_t);

// Every line is made anew; a few lines are filled at a time, and the progress step follows
// each of them.
void WriteRandomLines(RunningFile& file, std::int64_t lines, RandomSource& random, FillLines fill,
                      Progress& progress) {
    constexpr std::int64_t kLinesAtOnce = 64;
    for (std::int64_t written = 0; written < lines;) {
        // The last batch is cut to what remains: 150 lines go as 64, 64 and 22.
        const auto count = static_cast<std::size_t>(std::min(lines - written, kLinesAtOnce));
        (random.*fill)(file->NextLines(count), count, kLineContent, kLineBytes);
        // This can throw BuildCancelled in the middle of a batch, which ends the build.
        for (std::size_t k = 0; k < count; ++k) progress.LineWritten(++written);
    }
}

}  // namespace

void BuildRandomCharacters(BuildWindow& window) {
    RunBuildCommand(window, [&] {
        const auto name = CheckedFileName(window);
        if (!name) return;
        const FileInFolder path = OutputPath(window, *name);
        RandomSource random(TimeOfDaySeed());
        ShowBuilding(window);
        const std::string sizeText = window.FileSizeText();
        const auto size = ParseFixedSize(sizeText);
        if (!size) SizeOutOfRange(path, sizeText, kLowestFixedSize, kHighestFixedSize);
        // The counter runs in whole K up to the size, so it stops at the size rounded down.
        const std::int64_t lines = WholeLineCount(*size);
        RunningFile file(path, lines);

        Progress progress(window, size->ToDouble());
        file->PassEventsWith(progress);
        WriteRandomLines(file, lines, random, &RandomSource::FillCharacterLines, progress);
        file->Close();
        window.SetCaption(kFileBuiltCaption);
    });
}

void BuildRandomOnesAndZeroes(BuildWindow& window) {
    RunBuildCommand(window, [&] {
        const auto name = CheckedFileName(window);
        if (!name) return;
        const FileInFolder path = OutputPath(window, *name);
        const std::string sizeText = window.FileSizeText();
        const auto size = ParseFloatingSize(sizeText);
        // Halves go to even here: 3.5 gives 4 lines, where BuildRandomCharacters gives 3. A
        // negative count still opens the file but writes no line.
        const auto lines = size ? RoundedLineCount(*size) : std::nullopt;
        if (!lines) SizeOutOfRange(path, sizeText, kLowestRoundedSize, kHighestRoundedSize);
        RandomSource random(TimeOfDaySeed());
        RunningFile file(path, *lines);

        // The percentage is taken from the unrounded size, so 0.6, which rounds to one line, ends
        // at 166%.
        Progress progress(window, *size);
        file->PassEventsWith(progress);
        WriteRandomLines(file, *lines, random, &RandomSource::FillOnesAndZeroesLines, progress);
        file->Close();
        window.SetCaption(kFileBuiltCaption);
    });
}

}  // namespace byteloom
