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
#include <string>

#include "HeadlessWindow.h"

using byteloom::bench::BuildsByName;
using byteloom::bench::HeadlessWindow;

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BUILD SIZE_K FOLDER\n", argv[0]);
        return 2;
    }
    const auto build = BuildsByName().find(argv[1]);
    if (build == BuildsByName().end()) {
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
    const std::chrono::duration<double> gap = window.LongestGap();
    std::printf("%.6f %.3f\n", took.count(), gap.count());
    return 0;
}
