#pragma once

#include <chrono>

#include "BuildFrame.h"

namespace byteloom::testing {

// Holds the progress's clock still while it lives, so every pass of window events a test counts
// is a percentage's and none comes from a disk that took a tenth of a second.
class StillClock {
public:
    StillClock() {
        UseProgressClock([] { return std::chrono::steady_clock::time_point{}; });
    }
    ~StillClock() { UseProgressClock(nullptr); }
    StillClock(const StillClock&) = delete;
    StillClock& operator=(const StillClock&) = delete;
};

}  // namespace byteloom::testing
