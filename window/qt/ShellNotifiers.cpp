#include "ShellNotifiers.h"

#include <QSocketNotifier>

namespace {

// A notifier that owns what it calls.
class Watch : public QSocketNotifier {
public:
    Watch(int fd, std::function<void()> ready, QObject* parent)
        : QSocketNotifier(fd, QSocketNotifier::Read, parent), ready_(std::move(ready)) {
        connect(this, &QSocketNotifier::activated, this, [this] { ready_(); });
    }

private:
    std::function<void()> ready_;
};

}  // namespace

void ShellNotifiers::WhenReadable(int fd, std::function<void()> ready) {
    new Watch(fd, std::move(ready), this);
}

void ShellNotifiers::Forget(int fd) {
    for (auto* watch : findChildren<QSocketNotifier*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (watch->socket() != fd || !watch->isEnabled()) continue;
        // Later, since this may be called from within the notifier's own call; the loop it runs
        // in deletes it, not a box's loop inside the call.
        watch->setEnabled(false);
        watch->deleteLater();
    }
}
