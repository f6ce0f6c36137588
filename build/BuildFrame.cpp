/*
 * Gives build commands a common frame: their steps run inside RunBuildCommand, which ends a
 * cancelled build silently and turns a failure into an error box. Within the steps a typed name is
 * trimmed, checked and joined to the output folder, and captions are shown between events. A blank
 * name is reported by an empty result, a refused name or size by BuildFailure, a closed window by
 * BuildCancelled.
 */
#include "BuildFrame.h"

#include <new>

#include "BuildFailure.h"
#include "OutputFile.h"

namespace byteloom {
namespace {

std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

bool LeadsOutside(const std::filesystem::path& name) {
    // Joining a rooted path with / could discard the folder before it. Parts are compared whole,
    // so "a..b" passes, while "sub/../x" is refused although it would stay inside.
    if (name.has_root_name() || name.has_root_directory()) return true;
    for (const auto& part : name) {
        if (part == "..") return true;
    }
    return false;
}

}  // namespace

std::filesystem::path OutputFolder(const std::filesystem::path& executableFolder) {
    return executableFolder / "builtfiles" / "";
}

std::optional<std::string> CheckedFileName(BuildWindow& window) {
    std::string name = window.FilenameText();
    const auto first = name.find_first_not_of(' ');
    if (first == std::string::npos) {
        window.ShowMessage(kNoFilenameText, "Error");
        return std::nullopt;
    }
    // The tail goes first because cutting the front would shift the positions. For "  a.txt "
    // first is 2 and the last kept index 6, so erasing from 7 and then two in front leaves
    // "a.txt".
    name.erase(name.find_last_not_of(' ') + 1);
    name.erase(0, first);
    return name;
}

std::filesystem::path OutputPath(BuildWindow& window, const std::string& name) {
    const std::filesystem::path folder = OutputFolder(window.ExecutableFolder());
    const std::filesystem::path relative = PathFromUtf8(name);
    if (LeadsOutside(relative)) {
        throw BuildFailure("The file name \"" + name + "\" leads outside the folder \"" +
                           DisplayPath(folder) + "\". Enter a name inside that folder.");
    }
    // With an error code the check does not throw: a folder that cannot be examined counts as
    // absent and ends in the same BuildFailure.
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        throw BuildFailure("The folder \"" + DisplayPath(folder) +
                           "\" does not exist. Byteloom writes its files there: create it "
                           "beside the program and try again.");
    }
    return folder / relative;
}

void SizeOutOfRange(const std::filesystem::path& path, const std::string& size,
                    const std::string& largest) {
    throw BuildFailure("The file \"" + DisplayPath(path) + "\" was not built: the size \"" + size +
                       "\" is out of range. Enter at most " + largest + " K.");
}

namespace {

// A build caption is always followed by one pass of window events, which may close the window.
void ShowBuildCaption(BuildWindow& window, const std::string& caption) {
    window.SetCaption(caption);
    if (!window.ProcessEvents()) throw BuildCancelled{};
}

}  // namespace

void Progress::Show(std::int32_t percent) {
    lastShown_ = percent;
    ShowBuildCaption(window_, "Building-" + std::to_string(percent) + "%");
}

void ShowBuilding(BuildWindow& window) { ShowBuildCaption(window, "Building..."); }

void RunBuildCommand(BuildWindow& window, const std::function<void()>& steps) {
    // The text is kept until after the handlers, so the steps' local objects, an open output file
    // among them, are already destroyed when the box appears.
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
