#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "output/Lines.h"
#include "output/OutputFolder.h"
#include "output/WhileWaiting.h"

namespace byteloom {

class FileWriter;
struct FilePlace;

// The output file of one build, from opening to closing. Lines go through buffers of whole lines
// that its writer hands to the kernel in large pieces, perhaps while the next is filled. The name
// is held from opening to closing, so no other build writes it meanwhile, and the file gets the
// name only when Close has written it whole. A file that is not closed successfully is removed,
// once no write of it is in flight, so a failed or stopped build never leaves a half-written
// file behind and leaves the old file of its name as it was.
class OutputFile {
public:
    // Lines the buffer holds; also the size of the pieces a caller should hand to WriteLines.
    static constexpr std::size_t kBufferLines = byteloom::kBufferLines;

    // Starts a new file of bytes for the name beneath the output folder; an old file of that name
    // stays as it was until Close replaces it. While the opening waits on the storage, waiting
    // (when given) lets the window handle its events, as PassEventsWith. Throws BuildFailure, also
    // for a file that plainly cannot fit (the disk's free space, the file system's largest file,
    // the process's file size limit), before anything is made.
    OutputFile(const FileInFolder& file, std::uint64_t bytes, WhileWaiting* waiting = nullptr);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&&) = delete;
    OutputFile& operator=(OutputFile&&) = delete;

    // Room for the next count lines (at most kBufferLines) in the buffer: the caller fills
    // kLineContent characters of each, the line ends are already there. Throws BuildFailure
    // when making room fails.
    char* NextLines(std::size_t count) {
        if (buffered_ + count > kBufferLines) Flush();
        if (!buffer_) buffer_ = FreeBuffer();
        char* room = buffer_ + kLineBytes * buffered_;
        buffered_ += count;
        return room;
    }

    // While a write, or a call that gives the file its name, waits on the disk, waiting lets the
    // window handle its events; set before the first line.
    void PassEventsWith(WhileWaiting& waiting) { waiting_ = &waiting; }

    // Writes whole lines (line ends included) straight to the file, after what is buffered.
    void WriteLines(const char* lines, std::size_t bytes);
    // As WriteLines, for lines that stay as they are until the file is closed or destroyed:
    // writes of them may still be under way on return, several at once.
    void WriteKeptLines(const char* lines, std::size_t bytes);

    // Writes what is buffered, waits until the file is on the disk, gives the file its name
    // (replacing the old file only now) and closes it for good. Throws BuildFailure, also when
    // the kernel knows that writing the file back failed.
    void Close();

    // Removes a name the unfinished file has now, for a program that ends before the build can
    // unwind; the writer and the descriptor stay until the file is destroyed. Empty, or why the
    // file stays.
    std::string RemoveNameNow();

private:
    FileWriter& Writer();
    char* FreeBuffer();
    void Flush();
    [[noreturn]] void FailWrite(int error);
    [[noreturn]] void FailPublish(const std::string& missing);

    std::filesystem::path path_;
    int fd_ = -1;
    std::unique_ptr<FilePlace> place_;
    // Made on first write; it owns the buffers, which live until no write of them is in flight.
    std::unique_ptr<FileWriter> writer_;
    WhileWaiting* waiting_ = nullptr;
    char* buffer_ = nullptr;  // the writer's buffer being filled
    std::size_t buffered_ = 0;
};

// Where a build stopped by the closing window tells that it could not remove its unfinished file:
// the text names the file, the reason and that the user must delete it. Nothing set (or nullptr)
// writes it to standard error.
void ReportFilesLeftBehind(std::function<void(const std::string& text)> reporter);
// Tells the text where it was set to go.
void TellFileLeftBehind(const std::string& text);

// How a path is shown to the user: UTF-8, with the platform's separators.
std::string DisplayPath(const std::filesystem::path& path);

}  // namespace byteloom
