#include <cerrno>

#include "FileWriter.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace byteloom {
namespace {

#ifdef _WIN32
long long WriteSome(int fd, const char* data, std::size_t bytes) {
    constexpr std::size_t kMostAtOnce = 1u << 30;
    return ::_write(fd, data, static_cast<unsigned>(bytes < kMostAtOnce ? bytes : kMostAtOnce));
}
#else
long long WriteSome(int fd, const char* data, std::size_t bytes) {
    return ::write(fd, data, bytes);
}
#endif

// write(2) from one buffer: each piece is written before the next is filled.
class PlainWriter : public FileWriter {
public:
    explicit PlainWriter(int fd) : fd_(fd) {}

    char* Buffer() override {
        if (!buffer_) buffer_ = MakeLineBuffer();
        return buffer_.get();
    }
    int Submit(std::size_t bytes) override { return Write(buffer_.get(), bytes); }
    int Write(const char* data, std::size_t bytes) override {
        while (bytes > 0) {
            const long long written = WriteSome(fd_, data, bytes);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return written < 0 ? errno : EIO;
            data += written;
            bytes -= static_cast<std::size_t>(written);
        }
        return 0;
    }
    int Finish() override { return 0; }

private:
    int fd_;
    // Made on first use: a caller that writes its own lines never needs it.
    std::unique_ptr<char[]> buffer_;
};

}  // namespace

std::unique_ptr<FileWriter> MakePlainWriter(int fd) { return std::make_unique<PlainWriter>(fd); }

}  // namespace byteloom
