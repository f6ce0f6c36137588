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
// number is printed: the seconds from then to the end of the build (its file removed).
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

#include "builds/BuildWindow.h"
#include "builds/Builds.h"
#include "output/WritePath.h"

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
    void SetCaption(const std::string&) override {}
    bool ProcessEvents() override {
        const auto now = std::chrono::steady_clock::now();
        longestGap = std::max(longestGap, now - lastPass);
        lastPass = now;
        if (exitAfter < 0 || now - started < std::chrono::duration<double>(exitAfter)) return true;
        if (!exited) exited = now;
        return false;
    }
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastPass = started;
    std::chrono::steady_clock::duration longestGap{0};
    double exitAfter = -1;
    std::optional<std::chrono::steady_clock::time_point> exited;
    std::filesystem::path ExecutableFolder() const override { return folder_; }

private:
    std::string size_;
    std::filesystem::path folder_;
};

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
    const std::map<std::string, void (*)(byteloom::BuildWindow&)> builds = {
        {"ones", byteloom::BuildOnes},
        {"zeroes", byteloom::BuildZeroes},
        {"alternating", byteloom::BuildAlternatingOnesAndZeroes},
        {"random-characters", byteloom::BuildRandomCharacters},
        {"random-ones-and-zeroes", byteloom::BuildRandomOnesAndZeroes},
    };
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
    } else if (const auto build = builds.find(kind); build != builds.end()) {
        build->second(window);
    } else {
        std::fprintf(stderr, "unknown build %s\n", argv[1]);
        return 2;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const std::chrono::duration<double> gap =
        std::max(window.longestGap, std::chrono::steady_clock::now() - window.lastPass);
    std::printf("%.6f %ld %.3f", took.count(), usage.ru_maxrss, gap.count());
    if (window.exited) {
        const std::chrono::duration<double> exit =
            std::chrono::steady_clock::now() - *window.exited;
        std::printf(" %.3f", exit.count());
    }
    std::printf("\n");
    return 0;
}
