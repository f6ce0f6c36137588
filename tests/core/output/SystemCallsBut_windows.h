#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Replace_windows.h"

namespace byteloom::testing {

// The system's calls by which a file takes its name, with some of them put in the test's hands
// while it lives.
class SystemCallsBut : public ReplaceCalls {
public:
    SystemCallsBut() { UseReplaceCalls(this); }
    ~SystemCallsBut() override { UseReplaceCalls(nullptr); }
    SystemCallsBut(const SystemCallsBut&) = delete;
    SystemCallsBut& operator=(const SystemCallsBut&) = delete;

    std::function<unsigned long(const std::wstring&, File, Seen&)> look;
    std::function<unsigned long(const std::wstring&, std::uint64_t&)> freeSpace;
    std::function<void(const std::string& call)> before;  // told of the calls of the replace
    std::function<void(File file, bool deleted)> marked;  // told of each mark that was set

    unsigned long Flush(File file) override { return real_.Flush(file); }
    unsigned long MarkForDeletion(File file, bool deleted) override {
        const unsigned long error = real_.MarkForDeletion(file, deleted);
        if (error == ERROR_SUCCESS && marked) marked(file, deleted);
        return error;
    }
    unsigned long Unhide(File file) override {
        Tell("Unhide");
        return real_.Unhide(file);
    }
    unsigned long Hold(const std::wstring& path, File& held) override {
        Tell("Hold");
        return real_.Hold(path, held);
    }
    unsigned long Rename(File file, const std::wstring& path, bool replace) override {
        Tell("Rename");
        return real_.Rename(file, path, replace);
    }
    unsigned long FlushFolder(const std::wstring& folder) override {
        Tell("FlushFolder");
        return real_.FlushFolder(folder);
    }
    void LetGo(File held) override {
        Tell("LetGo");
        real_.LetGo(held);
    }
    unsigned long Look(const std::wstring& path, File open, Seen& seen) override {
        return look ? look(path, open, seen) : real_.Look(path, open, seen);
    }
    unsigned long List(const std::wstring& folder, const std::wstring& pattern,
                       std::vector<std::wstring>& names) override {
        return real_.List(folder, pattern, names);
    }
    unsigned long Move(const std::wstring& from, const std::wstring& to) override {
        return real_.Move(from, to);
    }
    unsigned long Remove(const std::wstring& path) override { return real_.Remove(path); }
    unsigned long FreeSpace(const std::wstring& folder, std::uint64_t& bytes) override {
        Tell("FreeSpace");
        return freeSpace ? freeSpace(folder, bytes) : real_.FreeSpace(folder, bytes);
    }

private:
    void Tell(const char* call) {
        if (before) before(call);
    }

    ReplaceCalls& real_ = SystemReplaceCalls();
};

}  // namespace byteloom::testing
