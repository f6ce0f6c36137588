#pragma once

#include <cstddef>
#include <memory>

#include "output/Lines.h"
#include "output/WritePath.h"

namespace byteloom {

// How the lines of an output file reach the kernel. The caller fills the buffer it is given and
// hands it over; a writer may still be writing it while the caller fills the next. Every call
// that returns an error number has waited for all writes in flight first, so the file can be
// closed or removed at once.
class FileWriter {
public:
    virtual ~FileWriter() = default;

    // The buffer to fill next, kBufferBytes long. Its line ends are set once, when it is made;
    // what the caller writes into it stays there until the caller writes it again.
    virtual char* Buffer() = 0;

    // Writes the first bytes of Buffer() after everything handed over before; afterwards
    // Buffer() may be another buffer. Returns 0 or the error number of a failed write.
    virtual int Submit(std::size_t bytes) = 0;

    // Writes bytes of the caller's memory after everything handed over before, and returns
    // when they are written. Returns 0 or an error number.
    virtual int Write(const char* data, std::size_t bytes) = 0;

    // Waits until every write is done. Returns 0 or the error number of a failed write.
    virtual int Finish() = 0;
};

// A writer for the open file fd, which it writes from offset 0 on but does not close. Throws
// std::bad_alloc.
std::unique_ptr<FileWriter> MakeFileWriter(int fd);

// The writers themselves; MakeFileWriter picks one. MakeRingWriter returns nothing where the
// ring cannot be set up.
std::unique_ptr<FileWriter> MakePlainWriter(int fd);
std::unique_ptr<FileWriter> MakeRingWriter(int fd);

// Makes a buffer of kBufferBytes with the line ends of its 1024 lines in place.
std::unique_ptr<char[]> MakeLineBuffer();

}  // namespace byteloom
