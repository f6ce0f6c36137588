#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "builds/BuildWindow.h"
#include "output/OutputFolder.h"
#include "output/WhileWaiting.h"

namespace byteloom {

// The window is closing; the build stops without a message.
struct BuildCancelled {};

inline constexpr char kNoFilenameText[] = "No Filename entered.  Enter a filename to make a file!";

// The folder the builds write into, with its closing separator.
std::filesystem::path OutputFolder(const std::filesystem::path& executableFolder);

// The trimmed text of the file name box, or nothing after the "Error" box for an empty name.
std::optional<std::string> CheckedFileName(BuildWindow& window);

// The output folder and the name as typed. Throws BuildFailure for a name that leads out of the
// output folder or holds a character no file name can, and for a missing output folder (which
// the program never creates).
FileInFolder OutputPath(BuildWindow& window, const std::string& name);

// Refuses a size that the build's form or line count cannot hold, naming the sizes it can.
// Throws BuildFailure.
[[noreturn]] void SizeOutOfRange(const FileInFolder& file, const std::string& size,
                                 const std::string& lowest, const std::string& highest);

// Where the progress reads the time: the steady clock, unless a test has put its own clock in.
using ProgressClock = std::chrono::steady_clock::time_point (*)();
// nullptr returns to the steady clock.
void UseProgressClock(ProgressClock clock);

// Moves the caption through "Building-N%" as lines are written, processing window events when
// the percentage changes, and also whenever about a tenth of a second has passed without a pass,
// so that a build whose percentages lie far apart still repaints and hears Exit. The clock is
// read only once every kLinesPerClockRead lines.
class Progress final : public WhileWaiting {
public:
    static constexpr std::int64_t kLinesPerClockRead = 1024;

    Progress(BuildWindow& window, double size);

    // After each line; lines is the number written so far. Throws BuildCancelled when the
    // window is closing.
    void LineWritten(std::int64_t lines) {
        const auto percent =
            static_cast<std::int32_t>(std::floor(static_cast<double>(lines) / size_ * 100.0));
        if (percent != lastShown_) {
            Show(percent);
        } else if (--untilClockRead_ == 0) {
            PassIfDue();
        }
    }

    // While a write waits on the disk: a pass when one is due.
    void Pass() override { PassIfDue(); }

private:
    void Show(std::int32_t percent);
    void PassIfDue();

    BuildWindow& window_;
    double size_;
    std::int32_t lastShown_ = 0;
    std::int64_t untilClockRead_ = kLinesPerClockRead;
    ProgressClock clock_;
    std::chrono::steady_clock::time_point lastPass_;
};

// The passes of window events of the running build command, when due as the progress's, for the
// calls on its storage before its progress begins (the opening of its file); nullptr outside one.
WhileWaiting* BuildCommandPasses();

// Runs the steps of one build command. A failure is reported in an "Error" box and leaves the
// caption at "Byteloom"; a build stopped by the closing window ends quietly.
void RunBuildCommand(BuildWindow& window, const std::function<void()>& steps);

// Sets "Building..." and lets the window repaint. Throws BuildCancelled when it is closing.
void ShowBuilding(BuildWindow& window);

}  // namespace byteloom
