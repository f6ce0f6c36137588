#include "FileWriter.h"

namespace byteloom {

// Built where the system has no io_uring: every file is written the plain way.
std::unique_ptr<Ring> OpenSystemRing(unsigned) { return nullptr; }

}  // namespace byteloom
