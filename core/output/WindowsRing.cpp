#include <windows.h>
// After windows.h, which it needs.
#include <io.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "FileWriter.h"
#include "SystemErrors.h"

namespace byteloom {
namespace {

// The ring on Windows, with no thread of Byteloom's own: a write is an overlapped WriteFile,
// which the kernel carries on while the window's thread fills the next buffer; a flush, which
// Windows makes only as a whole and only by waiting, is FlushFileBuffers on the system's thread
// pool. The window's thread waits on their events, a slice at a time, and lets the window handle
// its events between the slices. A pass of window events comes only when one is due, so a wait
// that a message cut short would come back again at once: the wait is on the events alone.
class WindowsRing : public Ring {
public:
    // Room for a cancel of every request besides the requests themselves.
    explicit WindowsRing(unsigned entries)
        : entries_(2 * entries), requests_(std::make_unique<Request[]>(entries_)) {}
    WindowsRing(const WindowsRing&) = delete;
    WindowsRing& operator=(const WindowsRing&) = delete;

    // False where the system gives no events for the requests.
    bool Start() {
        for (unsigned k = 0; k < entries_; ++k) {
            requests_[k].done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (!requests_[k].done) return false;
        }
        return true;
    }

    // Nothing the kernel or the pool still uses goes before it is done with it: a write is cut
    // short and waited for, a flush waited for. The writer has waited for them already; this is
    // for a ring given up on in any other way.
    ~WindowsRing() override {
        for (unsigned k = 0; k < entries_; ++k) {
            Request& request = requests_[k];
            if (request.state == Request::kRunning) {
                if (request.kind == Request::kWrite) {
                    ::CancelIoEx(request.file, &request.overlapped);
                    DWORD written = 0;
                    ::GetOverlappedResult(request.file, &request.overlapped, &written, TRUE);
                } else {
                    while (!request.Back()) ::WaitForSingleObject(request.done, INFINITE);
                }
            }
        }
        // A flush taken in may not have set its event yet.
        while (inPool_.load(std::memory_order_acquire) > 0) ::Sleep(1);
        for (unsigned k = 0; k < entries_; ++k) {
            if (requests_[k].done) ::CloseHandle(requests_[k].done);
        }
    }

    bool QueueWrite(int fd, const char* data, unsigned bytes, std::uint64_t offset,
                    std::uint64_t tag) override {
        Request* request = Free();
        if (!request) return false;
        request->Set(Request::kWrite, Of(fd), tag, sequence_++);
        request->data = data;
        request->bytes = bytes;
        request->offset = offset;
        return true;
    }

    // Windows writes no part of a file back on request: every writeback is a flush.
    bool QueueWriteback(int fd, std::uint64_t, std::uint64_t, bool, std::uint64_t tag) override {
        return QueueSyncData(fd, tag);
    }
    bool QueueSyncData(int fd, std::uint64_t tag) override {
        Request* request = Free();
        if (!request) return false;
        request->Set(Request::kFlush, Of(fd), tag, sequence_++);
        return true;
    }
    bool FlushesWholeFile() const override { return true; }

    // Only a write can be cut short; the pool's flush is waited for.
    bool QueueCancel(std::uint64_t tag, std::uint64_t cancelTag) override {
        const Request* target = Find(tag);
        if (target && target->kind == Request::kFlush) return false;
        Request* request = Free();
        if (!request) return false;
        request->Set(Request::kCancel, INVALID_HANDLE_VALUE, cancelTag, sequence_++);
        request->offset = tag;
        return true;
    }

    int Submit() override {
        for (unsigned k = 0; k < entries_; ++k) {
            if (requests_[k].state == Request::kQueued) Start(requests_[k]);
        }
        return 0;
    }

    int Wait(std::chrono::nanoseconds timeout, RingCompletion& completion) override {
        const auto slice =
            static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(timeout).count());
        // Requests that came back as they were handed over go first, oldest first.
        Request* ready = nullptr;
        HANDLE events[MAXIMUM_WAIT_OBJECTS];
        Request* running[MAXIMUM_WAIT_OBJECTS];
        DWORD count = 0;
        for (unsigned k = 0; k < entries_; ++k) {
            Request& request = requests_[k];
            // One already back is taken without a wait, which would cost a call into the system.
            if (request.state == Request::kRunning && request.Back()) Finish(request);
            if (request.state == Request::kDone && (!ready || request.sequence < ready->sequence)) {
                ready = &request;
            }
            if (request.state == Request::kRunning && count < MAXIMUM_WAIT_OBJECTS) {
                events[count] = request.done;
                running[count++] = &request;
            }
        }
        if (!ready) {
            if (count == 0) {
                ::Sleep(slice);
                return 1;
            }
            const DWORD waited = ::WaitForMultipleObjects(count, events, FALSE, slice);
            if (waited == WAIT_TIMEOUT) return 1;
            if (waited >= WAIT_OBJECT_0 + count) return Failed(::GetLastError());
            ready = running[waited - WAIT_OBJECT_0];
            // The event of a request taken without a wait may be set after it was taken, when the
            // next one through the request has begun: that one is waited for again.
            if (!ready->Back()) {
                ::ResetEvent(ready->done);
                return 1;
            }
            Finish(*ready);
        }
        completion = {ready->tag, ready->result};
        ready->state = Request::kFree;
        return 0;
    }

private:
    struct Request {
        enum Kind { kWrite, kFlush, kCancel } kind = kWrite;
        enum State { kFree, kQueued, kRunning, kDone } state = kFree;
        std::uint64_t tag = 0;
        std::uint64_t sequence = 0;
        HANDLE file = INVALID_HANDLE_VALUE;
        const char* data = nullptr;
        unsigned bytes = 0;
        std::uint64_t offset = 0;  // a cancel's: the tag of the write it cuts short
        OVERLAPPED overlapped{};
        HANDLE done = nullptr;  // the write's event, or the flush's, which the pool sets
        HANDLE flushed = INVALID_HANDLE_VALUE;  // the pool's own handle of the file
        int result = 0;
        std::atomic<bool> flushBack{false};  // set by the pool before the event
        std::atomic<int>* inPool = nullptr;  // the ring's count of its flushes on the pool

        // Whether it is back, from what the system or the pool wrote before the event was set.
        bool Back() const {
            return kind == kWrite ? HasOverlappedIoCompleted(&overlapped)
                                  : flushBack.load(std::memory_order_acquire);
        }

        void Set(Kind how, HANDLE of, std::uint64_t as, std::uint64_t order) {
            kind = how;
            state = kQueued;
            file = of;
            tag = as;
            sequence = order;
            result = 0;
        }
        void Done(int with) {
            result = with;
            state = kDone;
        }
    };

    static HANDLE Of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }
    static int Failed(DWORD error) {
        const int number = ErrnoOf(error);
        return -(number > 0 ? number : EIO);
    }

    Request* Free() {
        for (unsigned k = 0; k < entries_; ++k) {
            if (requests_[k].state == Request::kFree) return &requests_[k];
        }
        return nullptr;
    }
    Request* Find(std::uint64_t tag) {
        for (unsigned k = 0; k < entries_; ++k) {
            Request& request = requests_[k];
            if (request.kind != Request::kCancel && request.tag == tag &&
                (request.state == Request::kQueued || request.state == Request::kRunning)) {
                return &request;
            }
        }
        return nullptr;
    }

    void Start(Request& request) {
        switch (request.kind) {
            case Request::kWrite:
                return StartWrite(request);
            case Request::kFlush:
                return StartFlush(request);
            case Request::kCancel:
                return StartCancel(request);
        }
    }

    void StartWrite(Request& request) {
        request.overlapped = {};
        request.overlapped.Offset = static_cast<DWORD>(request.offset);
        request.overlapped.OffsetHigh = static_cast<DWORD>(request.offset >> 32);
        request.overlapped.hEvent = request.done;
        request.state = Request::kRunning;
        if (::WriteFile(request.file, request.data, request.bytes, nullptr, &request.overlapped)) {
            // Done already, as on a handle without overlapped I/O, or where the system chose to.
            Finish(request);
        } else if (const DWORD error = ::GetLastError(); error != ERROR_IO_PENDING) {
            request.Done(Failed(error));
        }
    }

    // The flush goes through a handle of its own, which the pool closes when done: it holds up
    // no write through the writer's handle, and the file may be closed while it runs.
    void StartFlush(Request& request) {
        const HANDLE process = ::GetCurrentProcess();
        if (!::DuplicateHandle(process, request.file, process, &request.flushed, 0, FALSE,
                               DUPLICATE_SAME_ACCESS)) {
            return request.Done(Failed(::GetLastError()));
        }
        ::ResetEvent(request.done);
        request.flushBack.store(false, std::memory_order_relaxed);
        request.inPool = &inPool_;
        request.state = Request::kRunning;
        inPool_.fetch_add(1, std::memory_order_relaxed);
        if (!::TrySubmitThreadpoolCallback(&Flush, &request, nullptr)) {
            inPool_.fetch_sub(1, std::memory_order_relaxed);
            ::CloseHandle(request.flushed);
            request.Done(-ENOMEM);
        }
    }

    static void CALLBACK Flush(PTP_CALLBACK_INSTANCE, void* context) {
        auto& request = *static_cast<Request*>(context);
        request.result = ::FlushFileBuffers(request.flushed) ? 0 : Failed(::GetLastError());
        ::CloseHandle(request.flushed);
        // Once it is back the request is the ring's again, and may start another request; the
        // ring goes only once the count is down.
        const HANDLE done = request.done;
        std::atomic<int>& inPool = *request.inPool;
        request.flushBack.store(true, std::memory_order_release);
        ::SetEvent(done);
        inPool.fetch_sub(1, std::memory_order_release);
    }

    void StartCancel(Request& request) {
        const Request* target = Find(request.offset);
        const bool cut = target && target->state == Request::kRunning &&
                         ::CancelIoEx(target->file, const_cast<OVERLAPPED*>(&target->overlapped));
        request.Done(cut ? 0 : -ENOENT);
    }

    // Takes in the result of a request whose event is set.
    static void Finish(Request& request) {
        if (request.kind == Request::kFlush) return request.Done(request.result);
        DWORD written = 0;
        if (::GetOverlappedResult(request.file, &request.overlapped, &written, FALSE)) {
            return request.Done(static_cast<int>(written));
        }
        const DWORD error = ::GetLastError();
        request.Done(error == ERROR_OPERATION_ABORTED ? -ECANCELED : Failed(error));
    }

    unsigned entries_;
    // Never moved: the kernel and the pool hold their addresses while they run.
    std::unique_ptr<Request[]> requests_;
    std::uint64_t sequence_ = 0;
    std::atomic<int> inPool_{0};
};

}  // namespace

std::unique_ptr<Ring> OpenSystemRing(unsigned entries) {
    auto ring = std::make_unique<WindowsRing>(entries);
    if (!ring->Start()) return nullptr;
    return ring;
}

}  // namespace byteloom
