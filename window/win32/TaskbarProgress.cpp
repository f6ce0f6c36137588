#include "TaskbarProgress.h"

#include <algorithm>
#include <utility>

namespace {

class ShellList : public TaskbarList {
public:
    explicit ShellList(ITaskbarList3* list) : list_(list) {}
    ~ShellList() override { list_->Release(); }
    ShellList(const ShellList&) = delete;
    ShellList& operator=(const ShellList&) = delete;

    HRESULT SetProgressState(HWND window, TBPFLAG state) override {
        return list_->SetProgressState(window, state);
    }
    HRESULT SetProgressValue(HWND window, ULONGLONG completed, ULONGLONG total) override {
        return list_->SetProgressValue(window, completed, total);
    }

private:
    ITaskbarList3* list_;
};

std::function<std::unique_ptr<TaskbarList>()> makeList;

// The shell sends it to each top-level window once its task bar button exists, and again after
// the shell restarts.
UINT ButtonCreated() {
    static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
    return message;
}

}  // namespace

std::unique_ptr<TaskbarList> ShellTaskbarList() {
    ITaskbarList3* list = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                reinterpret_cast<void**>(&list)))) {
        return nullptr;
    }
    if (FAILED(list->HrInit())) {
        list->Release();
        return nullptr;
    }
    return std::make_unique<ShellList>(list);
}

void UseTaskbarLists(std::function<std::unique_ptr<TaskbarList>()> make) {
    makeList = std::move(make);
}

void TaskbarProgress::Notice(HWND window, UINT message) {
    if (message == WM_CREATE) {
        // A program run as administrator gets the shell's message only when it lets it in.
        ChangeWindowMessageFilterEx(window, ButtonCreated(), MSGFLT_ALLOW, nullptr);
    } else if (message == ButtonCreated() && message != 0 && !made_) {
        made_ = true;
        window_ = window;
        list_ = makeList ? makeList() : ShellTaskbarList();
    }
}

void TaskbarProgress::Show(std::int32_t percent) {
    if (!list_) return;
    if (!shown_) list_->SetProgressState(window_, TBPF_NORMAL);
    shown_ = true;
    list_->SetProgressValue(window_, static_cast<ULONGLONG>(std::clamp(percent, 0, 100)), 100);
}

void TaskbarProgress::Ended() {
    if (!shown_) return;
    shown_ = false;
    list_->SetProgressState(window_, TBPF_NOPROGRESS);
}
