#pragma once

// The window of a build run without one, for the bench's drivers: the name box says bench.txt,
// an "Error" box ends the process, and each pass of window events is timed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "builds/BuildWindow.h"
#include "builds/Builds.h"

namespace byteloom::bench {

class HeadlessWindow : public BuildWindow {
public:
    HeadlessWindow(std::string size, std::filesystem::path folder)
        : size_(std::move(size)), folder_(std::move(folder)) {}
    std::string FilenameText() const override { return "bench.txt"; }
    std::string FileSizeText() const override { return size_; }
    void ShowMessage(const std::string& text, const std::string& title) override {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        std::exit(1);
    }
    void SetCaption(const std::string& text) override { caption = text; }
    // With exitAfter set, the first pass after that many seconds answers as Exit does.
    bool ProcessEvents() override {
        const auto now = std::chrono::steady_clock::now();
        longestGap = std::max(longestGap, now - lastPass);
        lastPass = now;
        if (exitAfter < 0 || now - started < std::chrono::duration<double>(exitAfter)) return true;
        if (!exited) exited = now;
        return false;
    }
    std::filesystem::path ExecutableFolder() const override { return folder_; }

    // The longest time without a pass, the end of the build included; after Exit, up to it,
    // since a window that is gone has no events to handle.
    std::chrono::duration<double> LongestGap() const {
        if (exited) return longestGap;
        return std::max(longestGap, std::chrono::steady_clock::now() - lastPass);
    }

    std::string caption;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastPass = started;
    std::chrono::steady_clock::duration longestGap{0};
    double exitAfter = -1;
    std::optional<std::chrono::steady_clock::time_point> exited;

private:
    std::string size_;
    std::filesystem::path folder_;
};

// The builds by the names the bench's scripts give them.
inline const std::map<std::string, void (*)(BuildWindow&)>& BuildsByName() {
    static const std::map<std::string, void (*)(BuildWindow&)> builds = {
        {"ones", BuildOnes},
        {"zeroes", BuildZeroes},
        {"alternating", BuildAlternatingOnesAndZeroes},
        {"random-characters", BuildRandomCharacters},
        {"random-ones-and-zeroes", BuildRandomOnesAndZeroes},
    };
    return builds;
}

}  // namespace byteloom::bench
