#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace byteloom {

// The caption a build ends with when its file is built.
inline constexpr char kFileBuiltCaption[] = "File Built.";

// The window operations a build uses, and nothing more. The main window implements it;
// tests implement a recording stand-in. Texts are UTF-8.
class BuildWindow {
public:
    virtual ~BuildWindow() = default;

    virtual std::string FilenameText() const = 0;
    virtual std::string FileSizeText() const = 0;

    // Modal box with one OK button and no icon; returns when the user closes it.
    virtual void ShowMessage(const std::string& text, const std::string& title) = 0;

    virtual void SetCaption(const std::string& caption) = 0;

    // A build command starts, before it tells the window anything else: what still tells of
    // the last build's end, besides the caption, may go now.
    virtual void BuildStarted() {}
    // The percentage of a "Building-N%" caption, told just before that caption is set, for what
    // shows a build's progress besides the caption (the task bar, assistive technology). It may
    // exceed 100.
    virtual void ShowProgress(std::int32_t /*percent*/) {}
    // The build has ended, however it ended (built, failed, refused or stopped): what showed its
    // progress is cleared. Also after a build that showed none.
    virtual void ProgressEnded() {}

    // Lets the window handle its pending events. Returns false when the window is closing,
    // so the running build must stop.
    virtual bool ProcessEvents() = 0;

    virtual std::filesystem::path ExecutableFolder() const = 0;
};

}  // namespace byteloom
