#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace byteloom::form {

// What assistive technology is told of a build, the same in every face: the progress at coarse
// steps, so that a screen reader that speaks every change still says little, and the end once.
// The face feeds it what the build tells the window and sends the events it answers with.
class ProgressAnnouncements {
public:
    // A value change is told each time the progress reaches another tenth.
    static constexpr std::int32_t kStep = 10;

    // A new percentage, which may exceed 100. The value to tell as changed, or nothing while the
    // progress stays within the step already told.
    std::optional<std::int32_t> Progress(std::int32_t percent);

    // A new caption. True when it is told as the window's new name: never for a percentage's
    // caption, which the progress tells, nor for "File Built.", which the end tells.
    bool CaptionSet(std::string_view caption);

    // The build has ended, however it ended. The text to tell once ("File Built.") when the build
    // built its file, or nothing when it failed, was refused or stopped. The value stays until the
    // next build's first percentage.
    std::optional<std::string> Ended();

    // The progress as assistive technology reads it, from 0 to 100.
    std::int32_t Value() const { return value_; }

private:
    std::int32_t value_ = 0;
    std::int32_t told_ = 0;
    bool percentageCaptionNext_ = false;
    bool built_ = false;
};

}  // namespace byteloom::form
