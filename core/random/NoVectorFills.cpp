#include "RandomLanes.h"

namespace byteloom {

// Built for processors without the x86 vector instructions: the portable code does all.
BlockFills Avx2Fills() { return {}; }

}  // namespace byteloom
