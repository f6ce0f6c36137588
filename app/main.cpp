#include <QApplication>
#include <QIcon>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Signals.h"
#include "frmMain.h"

namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Where the user has chosen no platform and an X server is there, as in GNOME's and KDE's
// Wayland sessions, the window runs on X: there the desktop draws its frame with the whole
// caption, centres it and leaves out the close box. Wayland stays the fallback. The choice goes
// in as an argument, not into the environment, so that the file browser Show Files starts
// chooses for itself.
std::vector<char*> Arguments(int argc, char* argv[]) {
    std::vector<char*> arguments(argv, argv + argc);
    bool chosen = Set("QT_QPA_PLATFORM");
    for (int at = 1; at < argc; ++at) chosen = chosen || std::strcmp(argv[at], "-platform") == 0;
    if (!chosen && Set("DISPLAY")) {
        static char option[] = "-platform";
        static char platforms[] = "xcb;wayland";
        arguments.insert(arguments.begin() + 1, {option, platforms});
    }
    arguments.push_back(nullptr);
    return arguments;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::vector<char*> arguments = Arguments(argc, argv);
    int count = static_cast<int>(arguments.size()) - 1;
    QApplication app(count, arguments.data());
    // The window belongs to the desktop entry by this name (on Wayland its app id), which is also
    // the one whose dock entry shows a build's progress.
    QApplication::setDesktopFileName(QStringLiteral("byteloom"));
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        icon.addFile(QString(":/icons/hicolor/%1x%1/apps/byteloom.png").arg(size));
    }
    QApplication::setWindowIcon(icon);
    frmMain window;
    HandleSignals(window);
    window.show();
    return app.exec();
}
