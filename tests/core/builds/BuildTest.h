#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "BuildFrame.h"
#include "RecordingWindow.h"
#include "builds/BuildWindow.h"
#include "builds/Builds.h"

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

// One of the build commands.
using Command = void (*)(BuildWindow&);

// A build command and the name its tests take.
struct NamedCommand {
    const char* name;
    Command command;
};

inline void PrintTo(const NamedCommand& c, std::ostream* os) { *os << c.name; }

inline constexpr NamedCommand kAllBuilds[] = {
    {"Ones", BuildOnes},
    {"Zeroes", BuildZeroes},
    {"Alternating", BuildAlternatingOnesAndZeroes},
    {"RandomCharacters", BuildRandomCharacters},
    {"RandomOnesAndZeroes", BuildRandomOnesAndZeroes},
};

// A build in a fresh program folder, through the recording window, with the clock held still.
class BuildTest : public ::testing::Test {
protected:
    BuildTest() { window.executableFolder = folder.root(); }

    // Builds `size` K into `name` and returns the file; the captions and passes are this build's.
    std::string Build(Command command, const std::string& size,
                      const std::string& name = "output.txt") {
        window.fileSize = size;
        window.filename = name;
        window.captions.clear();
        window.progress.clear();
        window.eventPasses = 0;
        command(window);
        return ReadFile(folder.output() / name);
    }

    StillClock stillClock;
    BuildFolder folder;
    RecordingWindow window;
};

}  // namespace byteloom::testing
