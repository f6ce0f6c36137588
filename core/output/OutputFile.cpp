#include "output/OutputFile.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "FileWriter.h"
#include "OpenHeld.h"
#include "output/BuildFailure.h"

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace byteloom {
namespace {

std::string Reason(int error) { return std::generic_category().message(error); }

std::function<void(const std::string&)> leftFileReporter;

}  // namespace

std::string DisplayPath(const std::filesystem::path& path) {
    std::filesystem::path shown = path;
    shown.make_preferred();
    const std::u8string text = shown.u8string();
    return std::string(text.begin(), text.end());
}

OutputFile::OutputFile(const FileInFolder& file, std::uint64_t bytes, WhileWaiting* waiting)
    : path_(file.Path()), place_(std::make_unique<FilePlace>()), waiting_(waiting) {
    place_->bytes = bytes;
    fd_ = OpenHeld(file, *place_, waiting_);
}

FileWriter& OutputFile::Writer() {
    if (!writer_) writer_ = MakeFileWriter(fd_, place_->way, waiting_);
    return *writer_;
}

char* OutputFile::FreeBuffer() { return Writer().Buffer(); }

OutputFile::~OutputFile() {
    writer_.reset();  // waits for the writes in flight
    if (fd_ < 0) return;
    const std::string kept = RemoveWritten(*place_, fd_);
    CloseWritten(fd_);
    // Only a build that was stopped gets here with its file open; it must not end unheard.
    if (kept.empty()) return;
    try {
        const std::string text = "The build of \"" + DisplayPath(path_) +
                                 "\" was stopped, and its incomplete file could not be removed (" +
                                 kept + "): delete it yourself.";
        TellFileLeftBehind(text);
    } catch (...) {
        // Nothing may leave a destructor; the text is lost with the memory it needed.
    }
}

void ReportFilesLeftBehind(std::function<void(const std::string& text)> reporter) {
    leftFileReporter = std::move(reporter);
}

void TellFileLeftBehind(const std::string& text) {
    if (leftFileReporter) {
        leftFileReporter(text);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

void OutputFile::WriteLines(const char* lines, std::size_t bytes) {
    Flush();
    if (bytes == 0) return;
    if (const int error = Writer().Write(lines, bytes)) FailWrite(error);
}

void OutputFile::WriteKeptLines(const char* lines, std::size_t bytes) {
    Flush();
    if (bytes == 0) return;
    if (const int error = Writer().WriteKept(lines, bytes)) FailWrite(error);
}

void OutputFile::Close() {
    Flush();
    if (writer_) {
        if (const int error = writer_->Finish()) FailWrite(error);
        writer_.reset();
    }
    const Published published = Publish(*place_, fd_, waiting_);
    if (!published.notBuilt.empty()) FailPublish(published.notBuilt);
    std::string notOnDisk = published.notOnDisk;
    if (CloseWritten(std::exchange(fd_, -1), waiting_) != 0 && notOnDisk.empty()) {
        notOnDisk = "closing it failed (" + Reason(errno) + ")";
    }
    // The file has its name now and stays, in place of the old one: what failed is only told.
    if (!notOnDisk.empty()) {
        throw BuildFailure("The file \"" + DisplayPath(path_) +
                           "\" has its name, but it may not be on the disk: " + notOnDisk + ".");
    }
}

std::string OutputFile::RemoveNameNow() {
    if (fd_ < 0) return {};
    return RemoveWritten(*place_, fd_);
}

void OutputFile::Flush() {
    if (buffered_ == 0) return;
    const std::size_t bytes = buffered_ * kLineBytes;
    buffered_ = 0;
    buffer_ = nullptr;
    if (const int error = writer_->Submit(bytes)) FailWrite(error);
}

void OutputFile::FailWrite(int error) {
    const std::string kept = RemoveWritten(*place_, fd_, waiting_);
    if (fd_ >= 0) CloseWritten(std::exchange(fd_, -1));
    throw BuildFailure("Could not write the file \"" + DisplayPath(path_) + "\": " + Reason(error) +
                       (kept.empty() ? ". The incomplete file was removed."
                                     : ". The incomplete file could not be removed (" + kept +
                                           "): delete it yourself."));
}

void OutputFile::FailPublish(const std::string& missing) {
    const std::string kept = RemoveWritten(*place_, fd_, waiting_);
    CloseWritten(std::exchange(fd_, -1));
    throw BuildFailure("The file \"" + DisplayPath(path_) + "\" was not built: " + missing +
                       (kept.empty() ? ". The file that was written was removed."
                                     : ". The file that was written could not be removed (" + kept +
                                           "): delete it yourself."));
}

}  // namespace byteloom
