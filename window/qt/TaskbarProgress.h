#pragma once

#include <cstdint>
#include <memory>

// Where the desktop's task bar or dock learns a build's progress: the LauncherEntry signal that
// KDE Plasma, Ubuntu's dock, Dash to Dock and Plank follow.
class LauncherEntry {
public:
    virtual ~LauncherEntry() = default;

    // The progress, from 0 to 1, and whether the dock shows it.
    virtual void Update(double progress, bool visible) = 0;
};

// The Update signal of com.canonical.Unity.LauncherEntry for application://byteloom.desktop on
// the session bus. Without a session bus it sends nothing.
std::unique_ptr<LauncherEntry> SessionBusLauncherEntry();

// The build's progress on the task bar, told at the moments the caption changes: shown while a
// build runs, cleared when it ends, and nothing said while no build runs.
class TaskbarProgress {
public:
    // entry: where the progress goes; nothing: the session bus, reached at the first progress.
    explicit TaskbarProgress(std::unique_ptr<LauncherEntry> entry = nullptr);

    // A percentage of the build; above 100 it shows as 100.
    void Show(std::int32_t percent);
    // The build has ended, however it ended.
    void Ended();

private:
    std::unique_ptr<LauncherEntry> entry_;
    bool shown_ = false;
};
