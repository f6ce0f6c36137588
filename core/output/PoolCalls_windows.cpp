#include "PoolCalls_windows.h"

#include <windows.h>

#include "FileWriter.h"

namespace byteloom {
namespace {

// What the pool's callback is given; it lives on the caller's stack, which waits for the call.
struct PoolCall {
    const std::function<unsigned long()>* call;
    unsigned long result = ERROR_SUCCESS;
    HANDLE done;
};

void CALLBACK Run(PTP_CALLBACK_INSTANCE, void* context) {
    auto* made = static_cast<PoolCall*>(context);
    made->result = (*made->call)();
    ::SetEvent(made->done);  // the last touch: the caller may go once it is set
}

class Event {
public:
    Event() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() {
        if (handle_) ::CloseHandle(handle_);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

unsigned long OnPool(const std::function<unsigned long()>& call, WhileWaiting* waiting) {
    const Event done;
    PoolCall made{&call, ERROR_SUCCESS, done.get()};
    if (!done.get() || !::TrySubmitThreadpoolCallback(&Run, &made, nullptr)) return call();
    const DWORD slice = static_cast<DWORD>(kWaitSlice.count());
    while (::WaitForSingleObject(done.get(), slice) != WAIT_OBJECT_0) {
        if (!waiting) continue;
        try {
            waiting->Pass();
        } catch (...) {
            ::WaitForSingleObject(done.get(), INFINITE);
            throw;
        }
    }
    return made.result;
}

unsigned long PooledCalls::Flush(File file) {
    return OnPool([&] { return calls_.Flush(file); }, waiting_);
}
unsigned long PooledCalls::MarkForDeletion(File file, bool deleted) {
    return OnPool([&] { return calls_.MarkForDeletion(file, deleted); }, waiting_);
}
unsigned long PooledCalls::Unhide(File file) {
    return OnPool([&] { return calls_.Unhide(file); }, waiting_);
}
unsigned long PooledCalls::Hold(const std::wstring& path, File& held) {
    return OnPool([&] { return calls_.Hold(path, held); }, waiting_);
}
unsigned long PooledCalls::Rename(File file, const std::wstring& path, bool replace) {
    return OnPool([&] { return calls_.Rename(file, path, replace); }, waiting_);
}
unsigned long PooledCalls::FlushFolder(const std::wstring& folder) {
    return OnPool([&] { return calls_.FlushFolder(folder); }, waiting_);
}
unsigned long PooledCalls::Look(const std::wstring& path, File open, Seen& seen) {
    return OnPool([&] { return calls_.Look(path, open, seen); }, waiting_);
}
unsigned long PooledCalls::List(const std::wstring& folder, const std::wstring& pattern,
                                std::vector<std::wstring>& names) {
    return OnPool([&] { return calls_.List(folder, pattern, names); }, waiting_);
}
unsigned long PooledCalls::Move(const std::wstring& from, const std::wstring& to) {
    return OnPool([&] { return calls_.Move(from, to); }, waiting_);
}
unsigned long PooledCalls::Remove(const std::wstring& path) {
    return OnPool([&] { return calls_.Remove(path); }, waiting_);
}
unsigned long PooledCalls::FreeSpace(const std::wstring& folder, std::uint64_t& bytes) {
    return OnPool([&] { return calls_.FreeSpace(folder, bytes); }, waiting_);
}

}  // namespace byteloom
