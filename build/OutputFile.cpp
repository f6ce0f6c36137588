/*
 * Owns an output file's descriptor from OpenHeld to a successful close, gathering lines in a
 * buffer and handing them to the platform's write call. The descriptor doubles as the state: while
 * fd_ is not negative the file counts as unfinished, and destroying the object removes it. Write
 * and close errors all end in FailWrite, which removes the file and throws.
 */
#include "OutputFile.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "BuildFailure.h"

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace byteloom {
namespace {

std::string Reason(int error) { return std::generic_category().message(error); }

#ifdef _WIN32
long long WriteSome(int fd, const char* data, std::size_t bytes) {
    // The cap keeps the count within the int that _write returns; WriteAll loops for the rest, so
    // 3 GiB takes at least three calls.
    constexpr std::size_t kMostAtOnce = 1u << 30;
    return ::_write(fd, data, static_cast<unsigned>(bytes < kMostAtOnce ? bytes : kMostAtOnce));
}
int CloseFile(int fd) { return ::_close(fd); }
#else
long long WriteSome(int fd, const char* data, std::size_t bytes) {
    return ::write(fd, data, bytes);
}
int CloseFile(int fd) { return ::close(fd); }
#endif

}  // namespace

std::string DisplayPath(const std::filesystem::path& path) {
    std::filesystem::path shown = path;
    shown.make_preferred();
    const std::u8string text = shown.u8string();
    return std::string(text.begin(), text.end());
}

OutputFile::OutputFile(const FileInFolder& file) : path_(file.Path()) {
    fd_ = OpenHeld(file, place_);
}

// Made on first use: a caller that writes its own lines never needs it.
void OutputFile::MakeBuffer() {
    buffer_ = std::make_unique<char[]>(kBufferLines * kLineBytes);
    for (std::size_t line = 0; line < kBufferLines; ++line) {
        buffer_[line * kLineBytes + kLineContent] = '\r';
        buffer_[line * kLineBytes + kLineContent + 1] = '\n';
    }
}

// The source is left with fd_ at -1, so its destructor neither removes nor closes the file that
// now belongs to the new object.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      place_(std::move(other.place_)),
      buffer_(std::move(other.buffer_)),
      buffered_(std::exchange(other.buffered_, 0)) {}

OutputFile::~OutputFile() {
    if (fd_ < 0) return;
    RemoveWritten(place_, fd_);
    CloseFile(fd_);
}

void OutputFile::WriteLines(const char* lines, std::size_t bytes) {
    // Buffered lines came first, so they must reach the file first.
    Flush();
    WriteAll(lines, bytes);
}

void OutputFile::Close() {
    Flush();
    // fd_ becomes -1 before the result is known, so a failed close is not followed by a second
    // close in FailWrite or the destructor.
    if (CloseFile(std::exchange(fd_, -1)) != 0) FailWrite(errno);
}

void OutputFile::Flush() {
    if (buffered_ == 0) return;
    const std::size_t bytes = buffered_ * kLineBytes;
    buffered_ = 0;
    WriteAll(buffer_.get(), bytes);
}

void OutputFile::WriteAll(const char* data, std::size_t bytes) {
    while (bytes > 0) {
        const long long written = WriteSome(fd_, data, bytes);
        if (written < 0 && errno == EINTR) continue;
        // A write may take only part of the data, and the loop resumes after it. A result of 0
        // sets no errno and could repeat forever, so it is reported as EIO.
        if (written <= 0) FailWrite(written < 0 ? errno : EIO);
        data += written;
        bytes -= static_cast<std::size_t>(written);
    }
}

void OutputFile::FailWrite(int error) {
    // Removal comes before closing, while the descriptor still identifies the file. After a failed
    // Close it is already -1.
    const std::string kept = RemoveWritten(place_, fd_);
    if (fd_ >= 0) CloseFile(std::exchange(fd_, -1));
    throw BuildFailure("Could not write the file \"" + DisplayPath(path_) + "\": " + Reason(error) +
                       (kept.empty() ? ". The incomplete file was removed."
                                     : ". The incomplete file could not be removed (" + kept +
                                           "): delete it yourself."));
}

}  // namespace byteloom
