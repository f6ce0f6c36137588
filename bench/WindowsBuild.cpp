// The headless build for Windows (bench/windows.sh runs it under Wine): runs one real build
// without a window and prints the seconds until "File Built." and the longest time the build
// went without a pass of window events (seconds).
//
//   byteloom_windows_build BUILD SIZE_K FOLDER
//                            BUILD: ones zeroes alternating random-characters
//                            random-ones-and-zeroes
//
// FOLDER stands for the program's folder: the file is FOLDER\builtfiles\bench.txt. A build that
// ends otherwise than with "File Built." prints its box and fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "builds/BuildWindow.h"
#include "builds/Builds.h"

namespace {

class HeadlessWindow : public byteloom::BuildWindow {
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
    bool ProcessEvents() override {
        const auto now = std::chrono::steady_clock::now();
        longestGap = std::max(longestGap, now - lastPass);
        lastPass = now;
        return true;
    }
    std::filesystem::path ExecutableFolder() const override { return folder_; }

    std::string caption;
    std::chrono::steady_clock::time_point lastPass = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longestGap{0};

private:
    std::string size_;
    std::filesystem::path folder_;
};

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BUILD SIZE_K FOLDER\n", argv[0]);
        return 2;
    }
    const std::map<std::string, void (*)(byteloom::BuildWindow&)> builds = {
        {"ones", byteloom::BuildOnes},
        {"zeroes", byteloom::BuildZeroes},
        {"alternating", byteloom::BuildAlternatingOnesAndZeroes},
        {"random-characters", byteloom::BuildRandomCharacters},
        {"random-ones-and-zeroes", byteloom::BuildRandomOnesAndZeroes},
    };
    const auto build = builds.find(argv[1]);
    if (build == builds.end()) {
        std::fprintf(stderr, "unknown build %s\n", argv[1]);
        return 2;
    }
    HeadlessWindow window(argv[2], argv[3]);
    const auto start = std::chrono::steady_clock::now();
    window.lastPass = start;
    build->second(window);
    const auto end = std::chrono::steady_clock::now();
    if (window.caption != "File Built.") {
        std::fprintf(stderr, "the build ended with the caption \"%s\"\n", window.caption.c_str());
        return 1;
    }
    const std::chrono::duration<double> took = end - start;
    const std::chrono::duration<double> gap = std::max(window.longestGap, end - window.lastPass);
    std::printf("%.6f %.3f\n", took.count(), gap.count());
    return 0;
}
