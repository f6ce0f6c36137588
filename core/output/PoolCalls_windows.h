#pragma once

#include <functional>

#include "Replace_windows.h"
#include "output/WhileWaiting.h"

namespace byteloom {

// Makes call, a call that may wait on the storage, on the system's thread pool, and waits for it
// kWaitSlice at a time with waiting's passes of window events between, so that storage that
// stops answering holds the build and not the window. A pass that throws (Exit) is let through
// once the call is back, since the call uses what its caller holds. Where the pool has no room,
// the call is made here. Returns the call's result.
unsigned long OnPool(const std::function<unsigned long()>& call, WhileWaiting* waiting);

// The calls of a replace, each made on the pool by OnPool.
class PooledCalls : public ReplaceCalls {
public:
    PooledCalls(ReplaceCalls& calls, WhileWaiting* waiting) : calls_(calls), waiting_(waiting) {}

    unsigned long Flush(File file) override;
    unsigned long MarkForDeletion(File file, bool deleted) override;
    unsigned long Unhide(File file) override;
    unsigned long Hold(const std::wstring& path, File& held) override;
    unsigned long Rename(File file, const std::wstring& path, bool replace) override;
    unsigned long FlushFolder(const std::wstring& folder) override;
    // Closes at once where it costs nothing; a large file the pool closes, on its own.
    void LetGo(File held) override { calls_.LetGo(held); }
    unsigned long Look(const std::wstring& path, File open, Seen& seen) override;
    unsigned long List(const std::wstring& folder, const std::wstring& pattern,
                       std::vector<std::wstring>& names) override;
    unsigned long Move(const std::wstring& from, const std::wstring& to) override;
    unsigned long Remove(const std::wstring& path) override;
    unsigned long FreeSpace(const std::wstring& folder, std::uint64_t& bytes) override;

private:
    ReplaceCalls& calls_;
    WhileWaiting* waiting_;
};

}  // namespace byteloom
