#include "BuildFrame.h"

#include <algorithm>
#include <array>
#include <exception>
#include <new>
#include <string_view>
#include <utility>

#include "HiddenNames.h"
#include "OpenFailures.h"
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

// The length of the UTF-8 sequence at the start of text, or 0 when it is not valid text: a
// stray or missing continuation byte, an overlong form, a code beyond U+10FFFF, or half of a
// UTF-16 pair (which the window hands on as it found it, so that it is refused here).
std::size_t ValidSequence(std::string_view text) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // beyond it lie the halves of UTF-16 pairs
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
    }
    return length;
}

void RefuseInvalidText(const std::string& name) {
    std::size_t character = 1;
    for (std::size_t at = 0; at < name.size(); ++character) {
        const std::size_t length = ValidSequence(std::string_view(name).substr(at));
        if (length == 0) {
            throw BuildFailure("The file name is not valid text at character " +
                               std::to_string(character) +
                               " (half of a character pair, or a broken character). Enter the "
                               "name again without it.");
        }
        at += length;
    }
}

#ifdef _WIN32
// Windows opens these devices instead of a file in any folder, whatever extension follows.
bool IsDeviceName(const std::filesystem::path& part) {
    static constexpr std::array<std::string_view, 24> kDevices = {
        "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3",   "COM4",
        "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2",   "LPT3",
        "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9", "CONIN$", "CONOUT$"};
    const std::u8string text = part.u8string();
    std::string base(text.begin(), std::find(text.begin(), text.end(), u8'.'));
    base.erase(base.find_last_not_of(' ') + 1);
    for (char& c : base) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return std::find(kDevices.begin(), kDevices.end(), base) != kDevices.end();
}
#endif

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
    RefuseInvalidText(name);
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
#ifdef _WIN32
    for (const auto& part : relative) {
        if (IsDeviceName(part)) NotRegularFile(FileInFolder{folder, relative});
    }
#endif
    // A file of such a name would be taken for what a dead build left, and removed.
    const std::u8string last = relative.filename().u8string();
    std::string of;
    bool aside = false;
    if (IsHiddenName(std::string(last.begin(), last.end()), of, aside)) {
        throw BuildFailure("The file name \"" + name +
                           "\" has the form of the names Byteloom gives files while it builds "
                           "them (a dot, a name, a dot, 16 hexadecimal digits, then \".part\" or "
                           "\".old\"), which it removes as leftovers. Enter another name.");
    }
    std::string reason;
    const FolderFound found = LookForFolder(folder.parent_path(), reason, BuildCommandPasses());
    if (found == FolderFound::kCannotLook) {
        // Neither there nor missing: a disk that fails, a mount whose server is gone.
        throw BuildFailure("The folder \"" + DisplayPath(folder) +
                           "\", where Byteloom writes its files, cannot be examined: " + reason +
                           ".");
    }
    if (found != FolderFound::kFolder) {
        if (found != FolderFound::kMissing) {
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
    window_.ShowProgress(percent);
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

namespace {

WhileWaiting* commandPasses = nullptr;

// Passes when due as a progress's, with its clock read first when the storage is slow.
class OpeningPasses : public WhileWaiting {
public:
    explicit OpeningPasses(BuildWindow& window) : window_(window) {}
    void Pass() override {
        if (!progress_) progress_.emplace(window_, 1.0);
        progress_->Pass();
    }

private:
    BuildWindow& window_;
    std::optional<Progress> progress_;
};

}  // namespace

WhileWaiting* BuildCommandPasses() { return commandPasses; }

void RunBuildCommand(BuildWindow& window, const std::function<void()>& steps) {
    OpeningPasses opening(window);
    struct Restored {  // for a build a test starts inside another
        WhileWaiting* previous;
        ~Restored() { commandPasses = previous; }
    } restored{std::exchange(commandPasses, &opening)};
    window.BuildStarted();
    std::string failure;
    try {
        steps();
        window.ProgressEnded();
        return;
    } catch (const BuildCancelled&) {
        window.ProgressEnded();
        return;
    } catch (const BuildFailure& error) {
        failure = error.what();
    } catch (const std::bad_alloc&) {
        failure = "Byteloom ran out of memory while building the file.";
    } catch (const std::exception& error) {
        // Anything else the library throws ends the build the same way: the file is removed
        // as the build unwinds, and the user is told.
        failure = std::string("Byteloom could not build the file: ") + error.what() + ".";
    }
    // The progress is cleared before the box, which may stay open for long.
    window.ProgressEnded();
    window.SetCaption("Byteloom");
    window.ShowMessage(failure, "Error");
}

}  // namespace byteloom
