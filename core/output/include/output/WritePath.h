#pragma once

namespace byteloom {

// The two ways of writing: the kernel's asynchronous I/O (io_uring) with a few buffers in
// flight, or write(2) from one buffer.
enum class WritePath { kRing, kPlain };

// The way this process writes, decided the first time it is asked: the ring where the system
// offers it, else the plain path (always on Windows).
WritePath ChosenWritePath();

// For tests: kPlain makes the process write the plain way from now on, and make the other calls
// on the storage as plain calls too; kRing returns to what ChosenWritePath decided.
void PreferWritePath(WritePath path);

}  // namespace byteloom
