#pragma once

#include <functional>
#include <string>

namespace byteloom {

class BuildWindow;

// Where a build that the closing window stopped tells that its unfinished file could not be
// removed: the text names the file and the reason, and asks the user to delete it. The window
// shows it in an "Error" box before the program ends; nothing set writes it to standard error.
void ReportFilesLeftBehindTo(std::function<void(const std::string& text)> reporter);

// The reporter both faces set: an "Error" box of the window, or standard error while quiet says
// no box may open (the program is ending on a signal). Until the window goes, when the reporter
// is cleared.
void ShowFilesLeftBehindIn(BuildWindow& window, std::function<bool()> quiet = {});
void StopShowingFilesLeftBehind();

}  // namespace byteloom
