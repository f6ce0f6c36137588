#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "output/WhileWaiting.h"

namespace byteloom {

// Makes a call on storage that no kernel's ring makes (reading a folder's names, the free space
// of its file system, a lock) in a short-lived process, so that storage that has stopped
// answering holds that process and not the window. The process is one that nobody waits for: it
// ends by itself once its call comes back, whatever has become of the program by then.
//
// call runs there with the write end of a pipe, and writes its answer into it; since the program
// has threads, it may make system calls only, and allocate nothing. Returns 0 with what it wrote,
// or a negative error number (-ECHILD where the process ended without finishing its answer).
// Waits kWaitSlice at a time, with waiting's passes of window events between; a pass that throws
// leaves the process to end by itself.
int AskHelper(const std::function<void(int out)>& call, std::string& answer, WhileWaiting* waiting);

// Writes bytes whole into the pipe out, in the helper.
void Tell(int out, const void* bytes, std::size_t size);

// Runs work in a short-lived process that nobody waits for, which ends once work returns; false
// where none could be had. work may make system calls only, and allocate nothing.
bool RunApart(const std::function<void()>& work);

}  // namespace byteloom
