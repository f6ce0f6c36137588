#pragma once

#include <stdexcept>
#include <string>

namespace byteloom {

// A build that cannot go on; the text is what the user is told.
class BuildFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace byteloom
