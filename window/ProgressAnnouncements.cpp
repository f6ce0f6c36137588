/*
 * Thins a build's percentages and captions out to the few changes worth speaking: Progress marks
 * the next caption as a percentage's, CaptionSet uses that mark up, and Ended resets the state for
 * the next build.
 */
#include "ProgressAnnouncements.h"

#include <algorithm>
#include <utility>

#include "builds/BuildWindow.h"

namespace byteloom::form {

std::optional<std::int32_t> ProgressAnnouncements::Progress(std::int32_t percent) {
    value_ = std::clamp(percent, std::int32_t{0}, std::int32_t{100});
    percentageCaptionNext_ = true;
    // Integer division compares tenths: with 10 told, 19 stays silent and 25 is told as 25.
    if (value_ / kStep <= told_ / kStep) return std::nullopt;
    told_ = value_;
    return value_;
}

bool ProgressAnnouncements::CaptionSet(std::string_view caption) {
    const bool percentage = std::exchange(percentageCaptionNext_, false);
    built_ = caption == kFileBuiltCaption;
    return !percentage && !built_;
}

std::optional<std::string> ProgressAnnouncements::Ended() {
    told_ = 0;
    percentageCaptionNext_ = false;
    if (!std::exchange(built_, false)) return std::nullopt;
    return std::string(kFileBuiltCaption);
}

}  // namespace byteloom::form
