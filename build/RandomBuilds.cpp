/*
 * Builds the two kinds of random file, each as a sequence of steps run by RunBuildCommand. Both
 * check the name and path, then the size, and only then open the file, so a refused size leaves an
 * existing file untouched. Each line is filled in place in the output buffer, and the success
 * caption follows a successful Close.
 */
#include <limits>

#include "BuildFailure.h"
#include "BuildFrame.h"
#include "Builds.h"
#include "OutputFile.h"
#include "RandomSource.h"

namespace byteloom {
namespace {

[[noreturn]] void SizeOutOfRange(const std::filesystem::path& path, const std::string& sizeText,
                                 const std::string& largest) {
    throw BuildFailure("The file \"" + DisplayPath(path) + "\" was not built: the size \"" +
                       sizeText + "\" is out of range. Enter at most " + largest + " K.");
}

}  // namespace

void BuildRandomCharacters(BuildWindow& window) {
    RunBuildCommand(window, [&] {
        const auto name = CheckedFileName(window);
        if (!name) return;
        const std::filesystem::path path = OutputPath(window, *name);
        RandomSource random(TimeOfDaySeed());
        // This pass of window events comes before the size is read, so closing the window here
        // cancels the build before a file is opened.
        ShowBuilding(window);
        const std::string sizeText = window.FileSizeText();
        const auto size = ParseFixedSize(sizeText);
        // SizeOutOfRange does not return, which is what makes the later uses of *size valid.
        if (!size) SizeOutOfRange(path, sizeText, "922337203685477");
        OutputFile file(path);

        // The counter runs in whole K up to the size, so it stops at the size rounded down.
        const std::int64_t lines = WholeLineCount(*size);
        Progress progress(window, size->ToDouble());
        // A count of 0 skips the loop and leaves an empty file. Two lines give 2 * 1024 = 2048
        // bytes, line ends included.
        for (std::int64_t c = 1; c <= lines; ++c) {
            random.FillCharacters(file.NextLine(), kLineContent);
            progress.LineWritten(c);
        }
        file.Close();
        window.SetCaption(kFileBuiltCaption);
    });
}

void BuildRandomOnesAndZeroes(BuildWindow& window) {
    RunBuildCommand(window, [&] {
        const auto name = CheckedFileName(window);
        if (!name) return;
        const std::filesystem::path path = OutputPath(window, *name);
        const std::string sizeText = window.FileSizeText();
        const auto size = ParseFloatingSize(sizeText);
        // Text that does not parse and a size without a usable line count both leave lines empty,
        // so one check refuses both.
        const auto lines = size ? RoundedLineCount(*size) : std::nullopt;
        if (!lines) {
            SizeOutOfRange(path, sizeText,
                           std::to_string(std::numeric_limits<std::int32_t>::max()));
        }
        RandomSource random(TimeOfDaySeed());
        OutputFile file(path);

        // Progress is measured against the size as parsed, while the loop ends at the whole line
        // count derived from it.
        Progress progress(window, *size);
        for (std::int64_t i = 1; i <= *lines; ++i) {
            random.FillOnesAndZeroes(file.NextLine(), kLineContent);
            progress.LineWritten(i);
        }
        // Close writes the lines still buffered and throws on failure, so it must precede the
        // caption that reports success.
        file.Close();
        window.SetCaption(kFileBuiltCaption);
    });
}

}  // namespace byteloom
