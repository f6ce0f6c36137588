#pragma once

#include <QObject>
#include <functional>

#include "modNetworking.h"

// Show Files' requests to the desktop's opener, watched by the window's event loop: a
// QSocketNotifier on each request's pipe, so that the window never waits on the opener.
class ShellNotifiers : public QObject, public modNetworking::ShellEvents {
    Q_OBJECT

public:
    explicit ShellNotifiers(QObject* parent = nullptr) : QObject(parent) {}

    void WhenReadable(int fd, std::function<void()> ready) override;
    void Forget(int fd) override;
};
