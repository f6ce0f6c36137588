#include "EventPass.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace {

using namespace std::chrono_literals;

// How long a pass waits for the next question after an answer, and how long it answers at most:
// a screen reader asks again within a millisecond or two, and the build goes on after a quarter
// of its pass interval at worst.
constexpr auto kNextQuestion = 5ms;
constexpr auto kMostAnswering = 25ms;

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
    counter->questions = 0;
    QCoreApplication::processEvents();
    if (!QAccessible::isActive()) return;
    const QDeadlineTimer answering(kMostAnswering);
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
