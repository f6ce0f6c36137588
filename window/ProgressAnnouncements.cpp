#include "ProgressAnnouncements.h"

#include <algorithm>
#include <utility>

#include "builds/BuildWindow.h"

namespace byteloom::form {

bool ProgressAnnouncements::Started() {
    told_ = 0;
    percentageCaptionNext_ = false;
    built_ = false;
    if (notice_.empty()) return false;
    notice_.clear();
    return true;
}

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

ProgressAnnouncements::Ending ProgressAnnouncements::Ended() {
    Ending ending;
    if (std::exchange(built_, false)) {
        value_ = 100;
        if (told_ != 100) ending.value = value_;
        notice_ = kFileBuiltCaption;
        ending.noticeShown = true;
    }
    told_ = 0;
    percentageCaptionNext_ = false;
    return ending;
}

}  // namespace byteloom::form
