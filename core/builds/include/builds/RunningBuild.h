#pragma once

namespace byteloom {

// The running build's file, for the session ending: the process may be ended as soon as the
// window has answered, before the build has unwound.

// True while a build has its output file open.
bool BuildFileOpen();

// Removes the running build's file at once, from inside the build's pass of window events. The
// build must then stop at the end of that pass: the window says it is closing.
void RemoveBuildFileNow();

}  // namespace byteloom
