#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "OutputFolder.h"

namespace byteloom {

inline constexpr std::size_t kLineContent = 1022;
inline constexpr std::size_t kLineBytes = 1024;

// The output file of one build, from opening to closing. Lines go through a buffer of whole
// lines that is written in large pieces. The file is held from opening to closing, so no other
// build writes it meanwhile. A file that is not closed successfully is removed, so a failed or
// stopped build never leaves a half-written file behind.
class OutputFile {
public:
    // Lines the buffer holds; also the size of the pieces a caller should hand to WriteLines.
    static constexpr std::size_t kBufferLines = 1024;

    // Creates the file or empties an existing regular one, beneath the output folder. Throws
    // BuildFailure.
    explicit OutputFile(const FileInFolder& file);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;

    // Room for the next count lines (at most kBufferLines) in the buffer: the caller fills
    // kLineContent characters of each, the line ends are already there. Throws BuildFailure
    // when making room fails.
    char* NextLines(std::size_t count) {
        if (!buffer_) MakeBuffer();
        if (buffered_ + count > kBufferLines) Flush();
        char* room = buffer_.get() + kLineBytes * buffered_;
        buffered_ += count;
        return room;
    }

    // Writes whole lines (line ends included) straight to the file, after what is buffered.
    void WriteLines(const char* lines, std::size_t bytes);

    // Writes what is buffered and closes the file for good. Throws BuildFailure.
    void Close();

private:
    void MakeBuffer();
    void Flush();
    void WriteAll(const char* data, std::size_t bytes);
    [[noreturn]] void FailWrite(int error);

    std::filesystem::path path_;
    int fd_ = -1;
    FilePlace place_;
    std::unique_ptr<char[]> buffer_;
    std::size_t buffered_ = 0;
};

// How a path is shown to the user: UTF-8, with the platform's separators.
std::string DisplayPath(const std::filesystem::path& path);

}  // namespace byteloom
