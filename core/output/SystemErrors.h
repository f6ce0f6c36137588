#pragma once

#include <string>

namespace byteloom {

// The C library's error number for an error code of the Windows system, so that every path
// names a failure the same way: a failing disk is an I/O error, whatever code it came with.
// Codes without a closer match are I/O errors, since they come from a call on a file that was
// open and well formed.
int ErrnoOf(unsigned long error);

// The reason shown to the user: the C library's text where the code has a match, else the
// system's own text, without its closing full stop.
std::string ReasonOf(unsigned long error);

}  // namespace byteloom
