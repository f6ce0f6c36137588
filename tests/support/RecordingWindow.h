#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "builds/BuildWindow.h"

namespace byteloom::testing {

struct Message {
    std::string text;
    std::string title;
    friend bool operator==(const Message&, const Message&) = default;
};

// Stands in for the main window: answers with the texts it was given and records every caption,
// message box and pass of window events.
class RecordingWindow : public BuildWindow {
public:
    std::string filename = "output.txt";
    std::string fileSize = "1000";
    std::filesystem::path executableFolder;

    std::vector<std::string> captions;
    // Each ShowProgress as its percentage, and each ProgressEnded as -1, in order.
    std::vector<int> progress;
    std::vector<Message> messages;
    int eventPasses = 0;
    // Called at each pass of window events; returning false closes the window.
    std::function<bool(int pass)> onEvents;

    std::string FilenameText() const override { return filename; }
    std::string FileSizeText() const override { return fileSize; }
    void ShowMessage(const std::string& text, const std::string& title) override {
        messages.push_back({text, title});
    }
    void SetCaption(const std::string& caption) override { captions.push_back(caption); }
    void ShowProgress(std::int32_t percent) override { progress.push_back(percent); }
    void ProgressEnded() override { progress.push_back(-1); }
    bool ProcessEvents() override {
        ++eventPasses;
        return onEvents ? onEvents(eventPasses) : true;
    }
    std::filesystem::path ExecutableFolder() const override { return executableFolder; }
};

// A fresh executable folder with an empty builtfiles beside the (imaginary) program.
class BuildFolder {
public:
    BuildFolder();
    ~BuildFolder();
    BuildFolder(const BuildFolder&) = delete;
    BuildFolder& operator=(const BuildFolder&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path output() const { return root_ / "builtfiles"; }

private:
    std::filesystem::path root_;
};

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace byteloom::testing
