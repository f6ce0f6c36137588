// The plainest Windows program that makes a build's promise, the peer of byteloom.exe's builds
// in bench/windows.sh: WriteFile of 1 MiB pieces into a new file, FlushFileBuffers, CloseHandle.
// Prints the seconds from CreateFile to CloseHandle.
//
//   byteloom_plain_windows_write SIZE_MIB FILE
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SIZE_MIB FILE\n", argv[0]);
        return 2;
    }
    const long pieces = std::strtol(argv[1], nullptr, 10);
    const std::vector<char> piece(1u << 20, '0');
    const auto start = std::chrono::steady_clock::now();
    const HANDLE file = ::CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "CreateFile failed: %lu\n", ::GetLastError());
        return 1;
    }
    for (long k = 0; k < pieces; ++k) {
        DWORD written = 0;
        if (!::WriteFile(file, piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr) ||
            written != piece.size()) {
            std::fprintf(stderr, "WriteFile failed: %lu\n", ::GetLastError());
            return 1;
        }
    }
    if (!::FlushFileBuffers(file)) {
        std::fprintf(stderr, "FlushFileBuffers failed: %lu\n", ::GetLastError());
        return 1;
    }
    ::CloseHandle(file);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f\n", took.count());
    return 0;
}
