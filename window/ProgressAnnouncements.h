#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace byteloom::form {

// What assistive technology is told of a build, the same in every face: the progress at coarse
// steps, so that a screen reader that speaks every change still says little, and the end once,
// left to be read until the user starts another build. The face feeds it what the build tells
// the window and sends the events it answers with.
class ProgressAnnouncements {
public:
    // A value change is told each time the progress reaches another tenth.
    static constexpr std::int32_t kStep = 10;

    // A build starts. True when this withdraws the notice of the last build's end.
    bool Started();

    // A new percentage, which may exceed 100. The value to tell as changed, or nothing while the
    // progress stays within the step already told.
    std::optional<std::int32_t> Progress(std::int32_t percent);

    // A new caption. True when it is told as the window's new name: never for a percentage's
    // caption, which the progress tells, nor for "File Built.", which the end tells.
    bool CaptionSet(std::string_view caption);

    // What the end of a build tells, once.
    struct Ending {
        // The value that completes the progress of a built file, unless told already: a size
        // of no whole number of lines ends short of 100.
        std::optional<std::int32_t> value;
        // Whether the notice now shows "File Built.".
        bool noticeShown = false;
    };
    // The build has ended, however it ended. Nothing to tell when it failed, was refused or
    // stopped; the value then stays where it was until the next build's first percentage.
    Ending Ended();

    // The progress as assistive technology reads it, from 0 to 100.
    std::int32_t Value() const { return value_; }
    // The notice: "File Built." from the end of a build that built its file until the next build
    // starts, else empty. Nothing the program does meanwhile withdraws it, so a screen reader
    // that asks late still reads it.
    const std::string& Notice() const { return notice_; }

private:
    std::int32_t value_ = 0;
    std::int32_t told_ = 0;
    bool percentageCaptionNext_ = false;
    bool built_ = false;
    std::string notice_;
};

}  // namespace byteloom::form
