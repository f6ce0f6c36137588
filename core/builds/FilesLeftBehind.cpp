/*
 * Routes the texts of ReportFilesLeftBehind to a caller's function, to a window's "Error" box or
 * to stderr.
 */
#include "builds/FilesLeftBehind.h"

#include <cstdio>

#include "builds/BuildWindow.h"
#include "output/OutputFile.h"

namespace byteloom {

void ReportFilesLeftBehindTo(std::function<void(const std::string& text)> reporter) {
    ReportFilesLeftBehind(std::move(reporter));
}

// The window is held by reference and must outlive the reporter; quiet is asked anew for each
// text.
void ShowFilesLeftBehindIn(BuildWindow& window, std::function<bool()> quiet) {
    ReportFilesLeftBehind([&window, quiet = std::move(quiet)](const std::string& text) {
        if (quiet && quiet()) {
            std::fprintf(stderr, "Byteloom: %s\n", text.c_str());
            std::fflush(stderr);
        } else {
            window.ShowMessage(text, "Error");
        }
    });
}

void StopShowingFilesLeftBehind() { ReportFilesLeftBehind({}); }

}  // namespace byteloom
