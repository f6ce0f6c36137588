#pragma once

#include <windows.h>

// Start-up on Windows: creates the window and runs the event loop until the window ends;
// returns the program's exit status. A window that cannot be created is reported in an "Error"
// box, and the program ends with status 1 instead of waiting for messages that never come.
int RunProgram(HINSTANCE instance, int showCommand);
