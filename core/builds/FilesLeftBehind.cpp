#include "builds/FilesLeftBehind.h"

#include "output/OutputFile.h"

namespace byteloom {

void ReportFilesLeftBehindTo(std::function<void(const std::string& text)> reporter) {
    ReportFilesLeftBehind(std::move(reporter));
}

}  // namespace byteloom
