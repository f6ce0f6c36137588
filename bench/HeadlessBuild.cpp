// Runs one real build without a window, or the write limit it is measured against, and prints
// the seconds it took, the peak memory of the process and the longest time the build went
// without a pass of window events (seconds).
//
//   byteloom_headless BUILD SIZE_K FOLDER [plain] [exit-after=SECONDS]
//                       BUILD: ones zeroes alternating random-characters random-ones-and-zeroes
//   byteloom_headless write-limit SIZE_K FOLDER
//
// With plain, the build writes with write(2) even where io_uring is offered. With exit-after,
// the first pass of window events after that many seconds answers as Exit does, and a fourth
// number is printed: the seconds from then to the end of the build (its file removed), and the
// third is the longest time without a pass until then.
//
// FOLDER stands for the program's folder: the file is FOLDER/builtfiles/bench.txt.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "HeadlessWindow.h"
#include "output/WritePath.h"

namespace {

using byteloom::bench::BuildsByName;
using byteloom::bench::HeadlessWindow;

// What any program must pay: a prefilled buffer written in large pieces.
void WriteLimit(long long sizeK, const std::filesystem::path& folder) {
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<char> buffer(kChunk, 'x');
    const std::string path = (folder / "builtfiles" / "bench.txt").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::exit(1);
    long long left = sizeK * 1024;
    while (left > 0) {
        const auto piece =
            static_cast<std::size_t>(left < static_cast<long long>(kChunk) ? left : kChunk);
        if (::write(fd, buffer.data(), piece) != static_cast<ssize_t>(piece)) std::exit(1);
        left -= static_cast<long long>(piece);
    }
    if (::close(fd) != 0) std::exit(1);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s BUILD SIZE_K FOLDER [plain] [exit-after=SECONDS]\n",
                     argv[0]);
        return 2;
    }
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the file-size limit fails, as in the program
    const std::string kind = argv[1];
    HeadlessWindow window(argv[2], argv[3]);
    for (int k = 4; k < argc; ++k) {
        const std::string option = argv[k];
        if (option == "plain") byteloom::PreferWritePath(byteloom::WritePath::kPlain);
        if (option.starts_with("exit-after=")) window.exitAfter = std::atof(argv[k] + 11);
    }

    const auto start = std::chrono::steady_clock::now();
    if (kind == "write-limit") {
        WriteLimit(std::atoll(argv[2]), argv[3]);
    } else if (const auto build = BuildsByName().find(kind); build != BuildsByName().end()) {
        build->second(window);
    } else {
        std::fprintf(stderr, "unknown build %s\n", argv[1]);
        return 2;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const std::chrono::duration<double> gap = window.LongestGap();
    std::printf("%.6f %ld %.3f", took.count(), usage.ru_maxrss, gap.count());
    if (window.exited) {
        const std::chrono::duration<double> exit =
            std::chrono::steady_clock::now() - *window.exited;
        std::printf(" %.3f", exit.count());
    }
    std::printf("\n");
    return 0;
}
