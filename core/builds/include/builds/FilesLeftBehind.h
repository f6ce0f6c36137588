#pragma once

#include <functional>
#include <string>

namespace byteloom {

// Where a build that the closing window stopped tells that its unfinished file could not be
// removed: the text names the file and the reason, and asks the user to delete it. The window
// shows it in an "Error" box before the program ends; nothing set writes it to standard error.
void ReportFilesLeftBehindTo(std::function<void(const std::string& text)> reporter);

}  // namespace byteloom
