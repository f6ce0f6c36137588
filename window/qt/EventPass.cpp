#include "EventPass.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace {

using namespace std::chrono_literals;

// How long a pass waits for the next question after an answer, and how long it answers at most:
// a screen reader asks again within a millisecond or two. A pass answers for no more than a
// quarter of the build's time since the last pass, so that a client that never stops asking
// slows the build by a quarter at most.
constexpr auto kNextQuestion = 5ms;
constexpr auto kMostAnswering = 25ms;
constexpr int kBuildTimePerAnsweringTime = 4;

// The accessibility bridge's calls reach the window's thread as meta-call events posted by the
// bus's own thread.
class QuestionCounter : public QObject {
public:
    QuestionCounter() { QCoreApplication::instance()->installEventFilter(this); }
    int questions = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) ++questions;
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void PassWindowEvents() {
    static QuestionCounter* const counter = new QuestionCounter;  // for the program's life
    static QElapsedTimer sinceLastPass;
    const std::chrono::milliseconds building(sinceLastPass.isValid() ? sinceLastPass.elapsed()
                                                                     : 100);
    const struct PassEnd {
        ~PassEnd() { sinceLastPass.start(); }
    } passEnd;
    counter->questions = 0;
    QCoreApplication::processEvents();
    if (!QAccessible::isActive()) return;
    const QDeadlineTimer answering(std::min(kMostAnswering, building / kBuildTimePerAnsweringTime));
    while (counter->questions > 0 && !answering.hasExpired()) {
        counter->questions = 0;
        const QDeadlineTimer next =
            std::min(QDeadlineTimer(kNextQuestion), answering,
                     [](const QDeadlineTimer& a, const QDeadlineTimer& b) { return a < b; });
        QTimer wake;  // ends the wait below if no question comes
        wake.start(static_cast<int>(next.remainingTime()));
        while (counter->questions == 0 && !next.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}
