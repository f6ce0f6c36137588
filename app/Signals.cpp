#include "Signals.h"

#include <QWidget>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "builds/BuildWindow.h"
#include "builds/FilesLeftBehind.h"

namespace {

// A signal handler may do next to nothing; it wakes the event loop through this pipe.
int exitPipe[2] = {-1, -1};
bool endedBySignal = false;

void OnExitSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(exitPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void HandleSignals(QWidget& window) {
    std::signal(SIGXFSZ, SIG_IGN);
    // A window that is not a build's has no box to show; standard error then.
    if (auto* shown = dynamic_cast<byteloom::BuildWindow*>(&window)) {
        byteloom::ShowFilesLeftBehindIn(*shown, [] { return endedBySignal; });
    }
    if (::pipe2(exitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(exitPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char bytes[64];
        while (::read(exitPipe[0], bytes, sizeof bytes) > 0) {
        }
        endedBySignal = true;
        // An open "Error" box would hold the build, and so the window, until someone closed it.
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
        window.close();
    });
    struct sigaction action {};
    action.sa_handler = OnExitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

#else
void HandleSignals(QWidget&) {}
#endif
