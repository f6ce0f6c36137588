#include "BuildFrame.h"

#include <new>
#include <string_view>

#include "builds/Builds.h"
#include "output/BuildFailure.h"
#include "output/OutputFile.h"

namespace byteloom {
namespace {

std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

bool LeadsOutside(const std::filesystem::path& name) {
    if (name.has_root_name() || name.has_root_directory()) return true;
    for (const auto& part : name) {
        if (part == "..") return true;
    }
    return false;
}

// The system would cut the name at a NUL, and Windows refuses these others.
bool CannotBeInFileName(unsigned char c) {
#ifdef _WIN32
    return c < 32 || std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string::npos;
#else
    return c == 0;
#endif
}

std::string CharacterName(unsigned char c) {
    if (c == 0) return "NUL (code 0)";
    if (c < 32) return "with code " + std::to_string(c);
    return "\"" + std::string(1, static_cast<char>(c)) + "\"";
}

}  // namespace

std::filesystem::path OutputFolder(const std::filesystem::path& executableFolder) {
    return executableFolder / "builtfiles" / "";
}

std::string OutputFolderText(const std::filesystem::path& executableFolder) {
    return DisplayPath(OutputFolder(executableFolder));
}

std::optional<std::string> CheckedFileName(BuildWindow& window) {
    std::string name = window.FilenameText();
    const auto first = name.find_first_not_of(' ');
    if (first == std::string::npos) {
        window.ShowMessage(kNoFilenameText, "Error");
        return std::nullopt;
    }
    name.erase(name.find_last_not_of(' ') + 1);
    name.erase(0, first);
    return name;
}

FileInFolder OutputPath(BuildWindow& window, const std::string& name) {
    const std::filesystem::path folder = OutputFolder(window.ExecutableFolder());
    const std::filesystem::path relative = PathFromUtf8(name);
    if (LeadsOutside(relative)) {
        throw BuildFailure("The file name \"" + name + "\" leads outside the folder \"" +
                           DisplayPath(folder) + "\". Enter a name inside that folder.");
    }
    for (const char c : name) {
        if (CannotBeInFileName(static_cast<unsigned char>(c))) {
            throw BuildFailure("The file name holds the character " +
                               CharacterName(static_cast<unsigned char>(c)) +
                               ", which no file name can hold. Enter a name without it.");
        }
    }
    std::error_code error;
    const auto found = std::filesystem::status(folder.parent_path(), error).type();
    if (found == std::filesystem::file_type::none) {
        // Neither there nor missing: a disk that fails, a mount whose server is gone.
        throw BuildFailure(
            "The folder \"" + DisplayPath(folder) +
            "\", where Byteloom writes its files, cannot be examined: " + error.message() + ".");
    }
    if (found != std::filesystem::file_type::directory) {
        if (found != std::filesystem::file_type::not_found) {
            throw BuildFailure("A file named \"builtfiles\" is in the way of the folder \"" +
                               DisplayPath(folder) +
                               "\", where Byteloom writes its files: move that file away, create "
                               "the folder and try again.");
        }
        throw BuildFailure("The folder \"" + DisplayPath(folder) +
                           "\" does not exist. Byteloom writes its files there: create it "
                           "beside the program and try again.");
    }
    return FileInFolder{folder, relative};
}

void SizeOutOfRange(const FileInFolder& file, const std::string& size, const std::string& lowest,
                    const std::string& highest) {
    throw BuildFailure("The file \"" + DisplayPath(file.Path()) + "\" was not built: the size \"" +
                       size + "\" is out of range. Enter a size from " + lowest + " to " + highest +
                       " K.");
}

namespace {

// A build caption is always followed by one pass of window events, which may close the window.
void ShowBuildCaption(BuildWindow& window, const std::string& caption) {
    window.SetCaption(caption);
    if (!window.ProcessEvents()) throw BuildCancelled{};
}

}  // namespace

// Windows calls a window that has handled nothing for 5 s "Not Responding"; a tenth of a second
// keeps Exit and repaints prompt at any disk speed.
constexpr std::chrono::milliseconds kMostBetweenPasses{100};

namespace {

ProgressClock progressClock = std::chrono::steady_clock::now;

}  // namespace

void UseProgressClock(ProgressClock clock) {
    progressClock = clock ? clock : std::chrono::steady_clock::now;
}

Progress::Progress(BuildWindow& window, double size)
    : window_(window), size_(size), clock_(progressClock), lastPass_(clock_()) {}

void Progress::Show(std::int32_t percent) {
    lastShown_ = percent;
    ShowBuildCaption(window_, "Building-" + std::to_string(percent) + "%");
    lastPass_ = clock_();
}

void Progress::PassIfDue() {
    untilClockRead_ = kLinesPerClockRead;
    const auto now = clock_();
    if (now - lastPass_ < kMostBetweenPasses) return;
    lastPass_ = now;
    if (!window_.ProcessEvents()) throw BuildCancelled{};
}

void ShowBuilding(BuildWindow& window) { ShowBuildCaption(window, "Building..."); }

void RunBuildCommand(BuildWindow& window, const std::function<void()>& steps) {
    std::string failure;
    try {
        steps();
        return;
    } catch (const BuildCancelled&) {
        return;
    } catch (const BuildFailure& error) {
        failure = error.what();
    } catch (const std::bad_alloc&) {
        failure = "Byteloom ran out of memory while building the file.";
    }
    window.SetCaption("Byteloom");
    window.ShowMessage(failure, "Error");
}

}  // namespace byteloom
