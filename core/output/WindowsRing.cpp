#include <windows.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "DirectWrites_windows.h"
#include "FileWriter.h"
#include "SystemErrors.h"

namespace byteloom {
namespace {

// The ring on Windows, with no thread of Byteloom's own: every request is a call on the
// system's thread pool. A write is an overlapped WriteFile at its offset, through the handle the
// file's writes take now (DirectWrites_windows.h), waited for there: Wine makes it within the
// call, and NTFS a write that makes the file longer, so only off the window's thread does it
// overlap the filling of the next buffer. A flush, which Windows makes only of a whole file and
// only by waiting, is FlushFileBuffers, through the file's own handle. The window's thread takes
// what is back without a call into the system, and otherwise waits on the requests' events a
// slice at a time, with the window's events handled between the slices. A pass of window events
// comes only when one is due, so a wait that a message cut short would come back again at once:
// the wait is on the events alone.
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
            requests_[k].written = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (!requests_[k].done || !requests_[k].written) return false;
        }
        return true;
    }

    // Nothing the kernel or the pool still uses goes before it is done with it: a write is cut
    // short and waited for, a flush waited for. The writer has waited for them already; this is
    // for a ring given up on in any other way.
    ~WindowsRing() override {
        for (unsigned k = 0; k < entries_; ++k) {
            Request& request = requests_[k];
            if (request.state != Request::kRunning) continue;
            if (request.kind == Request::kWrite) Cancel(request);
            while (!request.Back()) ::WaitForSingleObject(request.done, INFINITE);
        }
        // A request taken in may not have set its event yet.
        while (inPool_.load(std::memory_order_acquire) > 0) ::Sleep(1);
        for (unsigned k = 0; k < entries_; ++k) {
            if (requests_[k].done) ::CloseHandle(requests_[k].done);
            if (requests_[k].written) ::CloseHandle(requests_[k].written);
        }
    }

    bool QueueWrite(int fd, const char* data, unsigned bytes, std::uint64_t offset,
                    std::uint64_t tag) override {
        Request* request = Free();
        if (!request) return false;
        bool direct = false;
        request->Set(Request::kWrite, WriteHandleOf(fd, direct), tag, sequence_++);
        request->direct = direct;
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
        request->Set(Request::kFlush, FileHandleOf(fd), tag, sequence_++);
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
        // What is back goes first, oldest first.
        Request* ready = nullptr;
        HANDLE events[MAXIMUM_WAIT_OBJECTS];
        Request* running[MAXIMUM_WAIT_OBJECTS];
        DWORD count = 0;
        for (unsigned k = 0; k < entries_; ++k) {
            Request& request = requests_[k];
            if (request.state == Request::kRunning && request.Back()) request.Done(request.result);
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
            // The pool may set the event of a request taken without a wait after it was taken,
            // when the next one through the request has begun: that one is waited for again.
            if (!ready->Back()) {
                ::ResetEvent(ready->done);
                return 1;
            }
            ready->Done(ready->result);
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
        bool direct = false;  // a write through the file's unbuffered handle
        const char* data = nullptr;
        unsigned bytes = 0;
        std::uint64_t offset = 0;  // a cancel's: the tag of the write it cuts short
        OVERLAPPED overlapped{};
        HANDLE written = nullptr;  // the write's own event, which only the pool waits on
        HANDLE done = nullptr;     // set by the pool once the request is back
        HANDLE flushed = INVALID_HANDLE_VALUE;  // the flush's own handle of the file
        int result = 0;
        std::atomic<bool> back{false};       // set by the pool, with the result, before done
        std::atomic<bool> cancelled{false};  // a write that is not to be made, or cut short
        std::atomic<int>* inPool = nullptr;  // the ring's count of its calls on the pool

        bool Back() const { return back.load(std::memory_order_acquire); }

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

    static int Failed(DWORD error, bool direct = false) {
        const int number = WriteErrnoOf(error, direct);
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
        if (request.kind == Request::kCancel) {
            Request* target = Find(request.offset);
            const bool found = target && target->state == Request::kRunning;
            if (found) Cancel(*target);
            return request.Done(found ? 0 : -ENOENT);
        }
        // The flush goes through a handle of its own, which the pool closes when done: it holds
        // up no write through the writer's handle, and the file may be closed while it runs.
        if (request.kind == Request::kFlush) {
            const HANDLE process = ::GetCurrentProcess();
            if (!::DuplicateHandle(process, request.file, process, &request.flushed, 0, FALSE,
                                   DUPLICATE_SAME_ACCESS)) {
                return request.Done(Failed(::GetLastError()));
            }
        }
        ::ResetEvent(request.done);
        request.back.store(false, std::memory_order_relaxed);
        request.cancelled.store(false, std::memory_order_relaxed);
        request.inPool = &inPool_;
        request.state = Request::kRunning;
        inPool_.fetch_add(1, std::memory_order_relaxed);
        // Should the pool have no room, the window's thread makes the call itself.
        if (!::TrySubmitThreadpoolCallback(&Run, &request, nullptr)) Run(nullptr, &request);
    }

    // Cuts a write short, whether the pool has made it yet or not.
    static void Cancel(Request& request) {
        request.cancelled.store(true);
        ::CancelIoEx(request.file, &request.overlapped);
    }

    // On the pool: the request's call, then its result, and only then the event.
    static void CALLBACK Run(PTP_CALLBACK_INSTANCE, void* context) {
        auto& request = *static_cast<Request*>(context);
        if (request.kind == Request::kFlush) {
            request.result = ::FlushFileBuffers(request.flushed) ? 0 : Failed(::GetLastError());
            ::CloseHandle(request.flushed);
        } else {
            request.result = Write(request);
        }
        // Once it is back the ring may take the request for another; it goes only once the
        // count is down.
        const HANDLE done = request.done;
        std::atomic<int>& inPool = *request.inPool;
        request.back.store(true, std::memory_order_release);
        ::SetEvent(done);
        inPool.fetch_sub(1, std::memory_order_release);
    }

    static int Write(Request& request) {
        if (request.cancelled.load()) return -ECANCELED;
        request.overlapped = {};
        request.overlapped.Offset = static_cast<DWORD>(request.offset);
        request.overlapped.OffsetHigh = static_cast<DWORD>(request.offset >> 32);
        request.overlapped.hEvent = request.written;
        if (!::WriteFile(request.file, request.data, request.bytes, nullptr, &request.overlapped) &&
            ::GetLastError() != ERROR_IO_PENDING) {
            return Failed(::GetLastError(), request.direct);
        }
        // A cancel that came before the write was made could not find it.
        if (request.cancelled.load()) ::CancelIoEx(request.file, &request.overlapped);
        DWORD written = 0;
        if (::GetOverlappedResult(request.file, &request.overlapped, &written, TRUE)) {
            return static_cast<int>(written);
        }
        const DWORD error = ::GetLastError();
        return error == ERROR_OPERATION_ABORTED ? -ECANCELED : Failed(error, request.direct);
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
