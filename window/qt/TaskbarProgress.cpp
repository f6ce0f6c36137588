#include "TaskbarProgress.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantMap>
#include <algorithm>
#include <utility>

namespace {

class SessionBusEntry : public LauncherEntry {
public:
    void Update(double progress, bool visible) override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return;
        // Docks listen on every path; this one is the program's own.
        QDBusMessage update = QDBusMessage::createSignal(
            QStringLiteral("/com/canonical/unity/launcherentry/byteloom"),
            QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
        update << QStringLiteral("application://byteloom.desktop")
               << QVariantMap{{QStringLiteral("progress"), progress},
                              {QStringLiteral("progress-visible"), visible}};
        bus.send(update);
    }
};

}  // namespace

std::unique_ptr<LauncherEntry> SessionBusLauncherEntry() {
    return std::make_unique<SessionBusEntry>();
}

TaskbarProgress::TaskbarProgress(std::unique_ptr<LauncherEntry> entry) : entry_(std::move(entry)) {}

void TaskbarProgress::Show(std::int32_t percent) {
    if (!entry_) entry_ = SessionBusLauncherEntry();
    entry_->Update(std::clamp(percent, 0, 100) / 100.0, true);
    shown_ = true;
}

void TaskbarProgress::Ended() {
    if (!shown_) return;
    shown_ = false;
    entry_->Update(0.0, false);
}
