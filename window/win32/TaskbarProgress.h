#pragma once

// windows.h must come first: shobjidl.h builds on it.
// clang-format off
#include <windows.h>
#include <shobjidl.h>
// clang-format on

#include <cstdint>
#include <functional>
#include <memory>

// The part of the shell's task bar list (ITaskbarList3) that shows a progress on a window's task
// bar button.
class TaskbarList {
public:
    virtual ~TaskbarList() = default;

    virtual HRESULT SetProgressState(HWND window, TBPFLAG state) = 0;
    virtual HRESULT SetProgressValue(HWND window, ULONGLONG completed, ULONGLONG total) = 0;
};

// The shell's own task bar list; nullptr where there is none (an older shell, a Wine without
// it) or COM is not started on this thread.
std::unique_ptr<TaskbarList> ShellTaskbarList();

// For tests: where the window's task bar list comes from; nothing for the shell's.
void UseTaskbarLists(std::function<std::unique_ptr<TaskbarList>()> make);

// The build's progress on the window's task bar button, told at the moments the caption changes:
// shown while a build runs, cleared when it ends, and nothing said while no build runs. The task
// bar list is made once, when the shell says the button is there; until then, and without one,
// nothing is shown and the builds go on as before.
class TaskbarProgress {
public:
    TaskbarProgress() = default;
    TaskbarProgress(const TaskbarProgress&) = delete;
    TaskbarProgress& operator=(const TaskbarProgress&) = delete;

    // Each message of the window, before the window handles it.
    void Notice(HWND window, UINT message);

    // A percentage of the build; above 100 it shows as 100.
    void Show(std::int32_t percent);
    // The build has ended, however it ended.
    void Ended();

private:
    std::unique_ptr<TaskbarList> list_;
    HWND window_ = nullptr;
    bool made_ = false;
    bool shown_ = false;
};
