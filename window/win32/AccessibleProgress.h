#pragma once

#include <windows.h>

#include <string>

#include "ProgressAnnouncements.h"

namespace byteloom::win32 {

class ProgressObject;

// The build's progress for assistive technology, with nothing drawn: a child window of no size,
// made after the window's controls so that each label still comes right before its box, which
// answers MSAA as a progress bar named "Progress" whose value is "N%" and which tells a change
// of its value at each tenth of a build. The system itself tells the caption's changes.
class AccessibleProgress {
public:
    AccessibleProgress(HWND window, HINSTANCE instance);
    ~AccessibleProgress();
    AccessibleProgress(const AccessibleProgress&) = delete;
    AccessibleProgress& operator=(const AccessibleProgress&) = delete;

    // What the build tells the window.
    void BuildStarted();
    void ShowProgress(int percent);
    // A new caption, which the system tells by itself.
    void CaptionSet(const std::string& caption);
    void ProgressEnded();

    HWND Handle() const { return child_; }

private:
    void TellValue();
    static LRESULT CALLBACK Procedure(HWND child, UINT message, WPARAM wParam, LPARAM lParam);

    form::ProgressAnnouncements announcements_;
    ProgressObject* object_;
    HWND child_ = nullptr;
};

}  // namespace byteloom::win32
