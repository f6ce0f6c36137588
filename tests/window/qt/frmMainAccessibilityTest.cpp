#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>
#include <utility>

#include "frmMain.h"
#include "frmMainLayout.h"

// frmMain as a screen reader meets it through Qt's accessibility interfaces: what names the
// boxes, what the window is, and what it announces while a build runs.
namespace {

// What a build tells assistive technology, read when each event comes: the window's name at
// each name change, the progress bar's value at each value change, and the name of each
// notification shown.
QObject* announcer = nullptr;
QStringList announced;
QList<int> values;
QStringList shown;

void RecordAnnouncements(QAccessibleEvent* event) {
    QAccessibleInterface* source = event->accessibleInterface();
    if (event->type() == QAccessible::NameChanged && event->object() == announcer)
        announced << source->text(QAccessible::Name);
    if (event->type() == QAccessible::ValueChanged && source->role() == QAccessible::ProgressBar) {
        const int value = source->valueInterface()->currentValue().toInt();
        QCOMPARE(static_cast<QAccessibleValueChangeEvent*>(event)->value().toInt(), value);
        values << value;
    }
    if (event->type() == QAccessible::ObjectShow && source->role() == QAccessible::Notification)
        shown << source->text(QAccessible::Name);
}

QAccessibleInterface* Accessible(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

// The objects of the interfaces that relation ties to the one of object.
QList<QObject*> Related(QObject* object, QAccessible::Relation relation) {
    QList<QObject*> related;
    for (const auto& [other, how] : Accessible(object)->relations(relation)) {
        if (how & relation) related << other->object();
    }
    return related;
}

}  // namespace

class frmMainAccessibilityTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        output_ = QCoreApplication::applicationDirPath() + "/builtfiles/";
        QVERIFY(QDir().mkpath(output_));
        window_ = std::make_unique<frmMain>();
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    void cleanup() {
        QAccessible::installUpdateHandler(nullptr);  // back to the platform's
        announcer = nullptr;
        announced.clear();
        values.clear();
        shown.clear();
        window_.reset();
        QDir(output_).removeRecursively();
    }

    void eachBoxIsNamedAndLabelledByItsLabel_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("name");
        QTest::newRow("size") << "txtFileSize"
                              << "Label1"
                              << "File Size, in K:";
        QTest::newRow("name") << "txtFilename"
                              << "Label2"
                              << "FileName:";
    }

    void eachBoxIsNamedAndLabelledByItsLabel() {
        QFETCH(QString, box);
        QFETCH(QString, label);
        QFETCH(QString, name);
        auto* edit = window_->findChild<QLineEdit*>(box);
        auto* text = window_->findChild<QLabel*>(label);
        QVERIFY(edit && text);

        QCOMPARE(Accessible(edit)->role(), QAccessible::EditableText);
        QCOMPARE(Accessible(edit)->text(QAccessible::Name), name);
        QCOMPARE(Related(edit, QAccessible::Label), QList<QObject*>{text});
        QCOMPARE(Related(text, QAccessible::Labelled), QList<QObject*>{edit});
        // Naming the box leaves the label as it was: its text, and never the focus.
        QCOMPARE(Accessible(text)->text(QAccessible::Name), name);
        QCOMPARE(text->text(), name);
        QCOMPARE(text->focusPolicy(), Qt::NoFocus);
    }

    void theWindowIsAWindowNamedByItsCaption() {
        QAccessibleInterface* window = Accessible(window_.get());
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), QString("Byteloom"));
        // Its controls are its children, read top to bottom: each label right before its box.
        QStringList children;
        for (int k = 0; k < window->childCount(); ++k)
            children << window->child(k)->object()->objectName();
        QStringList topToBottom;
        for (const byteloom::form::Control& control : byteloom::form::kControls)
            topToBottom << QString::fromUtf8(control.name.data(), control.name.size());
        // Then the build's progress and its end, which nothing draws.
        QCOMPARE(children, topToBottom << "progress"
                                       << "notice");
        QAccessibleInterface* progress = window->child(window->childCount() - 2);
        QCOMPARE(progress->role(), QAccessible::ProgressBar);
        QCOMPARE(progress->parent(), window);
        QCOMPARE(window->indexOfChild(progress), window->childCount() - 2);
        QCOMPARE(progress->valueInterface()->currentValue().toInt(), 0);
        QCOMPARE(progress->valueInterface()->maximumValue().toInt(), 100);
        QVERIFY(!progress->rect().isEmpty());  // a screen reader passes over a bar of no size
        QAccessibleInterface* notice = window->child(window->childCount() - 1);
        QCOMPARE(notice->role(), QAccessible::Notification);
        QVERIFY(notice->state().invisible);  // until a build has built its file
    }

    void eachBoxReportsOneAttributeRunOverItsText_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("text");
        QTest::newRow("size") << "txtFileSize"
                              << "1000";
        QTest::newRow("name") << "txtFilename"
                              << "output.txt";
    }

    // A screen reader reads a box's line to the end of its last attribute run.
    void eachBoxReportsOneAttributeRunOverItsText() {
        QFETCH(QString, box);
        QFETCH(QString, text);
        QAccessibleTextInterface* boxText =
            Accessible(window_->findChild<QLineEdit*>(box))->textInterface();
        QVERIFY(boxText);
        QCOMPARE(boxText->text(0, boxText->characterCount()), text);
        for (int offset = 0; offset <= text.size(); ++offset) {
            int start = -1, end = -1;
            boxText->attributes(offset, &start, &end);
            QCOMPARE(std::pair(start, end), std::pair(0, static_cast<int>(text.size())));
        }
        // Each character's place leads back to it.
        for (int offset = 0; offset < text.size(); ++offset) {
            const QRect place = boxText->characterRect(offset);
            QVERIFY(!place.isEmpty());
            QCOMPARE(boxText->offsetAtPoint(place.center() - QPoint(place.width() / 4, 0)), offset);
        }
    }

    // Qt sends accessibility events only while a screen reader listens, which takes a desktop's
    // accessibility bus: tests/e2e/on_accessibility_bus.sh runs this test with one.
    // Every caption still shows, but a screen reader hears the percentages as the progress
    // bar's value, at each tenth at most, and the end once as a notification; the window's name
    // changes only for the captions these leave out.
    void aBuildIsHeardByItsProgressAndItsEnd() {
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("no accessibility bus on the offscreen platform");
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 60000);
        window_->findChild<QLineEdit*>("txtFileSize")->setText("4");
        announcer = window_.get();
        QAccessible::installUpdateHandler(RecordAnnouncements);
        QSignalSpy titles(window_.get(), &QWidget::windowTitleChanged);

        QTest::mouseClick(window_->findChild<QPushButton*>("cmdRandom"), Qt::LeftButton);

        QCOMPARE(titles.count(), 6);  // "Building...", the four quarters, "File Built."
        QCOMPARE(announced, QStringList{"Building..."});
        QCOMPARE(values, (QList<int>{25, 50, 75, 100}));
        QCOMPARE(shown, QStringList{"File Built."});

        // A failed build says no end: the Error box tells what happened.
        shown.clear();
        window_->findChild<QLineEdit*>("txtFilename")->setText("../outside");
        QTimer::singleShot(0, [] {
            if (QWidget* box = QApplication::activeModalWidget()) box->close();
        });
        QTest::mouseClick(window_->findChild<QPushButton*>("cmdRandom"), Qt::LeftButton);
        QCOMPARE(window_->windowTitle(), QString("Byteloom"));
        QCOMPARE(shown, QStringList{});
    }

    void theEndStaysShownUntilTheNextBuildStarts_data() {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("captionDuring");
        QTest::addColumn<QString>("noticeAfter");
        QTest::newRow("built") << "output.txt"
                               << "Building-25%"
                               << "File Built.";
        QTest::newRow("refused") << ""
                                 << "File Built."
                                 << "";
    }

    // A screen reader busy with the progress reads the notification some time after it showed:
    // it still holds "File Built." after the caption's change and every pass of events since,
    // and goes only as the next build starts (here read at its first pass or its Error box).
    void theEndStaysShownUntilTheNextBuildStarts() {
        QFETCH(QString, filename);
        QFETCH(QString, captionDuring);
        QFETCH(QString, noticeAfter);
        QAccessibleInterface* window = Accessible(window_.get());
        QAccessibleInterface* notice = window->child(window->childCount() - 1);
        QCOMPARE(notice->role(), QAccessible::Notification);
        const auto shown = [notice] {
            return notice->state().invisible ? QString() : notice->text(QAccessible::Name);
        };
        window_->findChild<QLineEdit*>("txtFileSize")->setText("4");
        QTest::mouseClick(window_->findChild<QPushButton*>("cmdRandom"), Qt::LeftButton);
        QCOMPARE(window_->windowTitle(), QString("File Built."));
        QCoreApplication::processEvents();
        QCOMPARE(shown(), QString("File Built."));
        QVERIFY(!notice->rect().isEmpty());  // a screen reader passes over one of no size

        window_->findChild<QLineEdit*>("txtFilename")->setText(filename);
        QStringList duringNext;
        QTimer::singleShot(0, [&] {
            duringNext << window_->windowTitle() << shown() << notice->text(QAccessible::Name);
            if (QWidget* box = QApplication::activeModalWidget()) box->close();
        });
        QTest::mouseClick(window_->findChild<QPushButton*>("cmdOnes"), Qt::LeftButton);
        QCOMPARE(duringNext, (QStringList{captionDuring, "", ""}));
        QCoreApplication::processEvents();
        QCOMPARE(shown(), noticeAfter);
    }

    // The labels now come before their boxes among the window's children; the keys still
    // follow the tab order, both ways, past the labels.
    void tabAndShiftTabFollowTheOrderPastTheLabels() {
        QApplication::setActiveWindow(window_.get());
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        const QStringList order{"txtFileSize",
                                "cmdRandom",
                                "cmdZeroes",
                                "cmdOnes",
                                "CmdRandomOnesAndZeroes",
                                "cmdAlternatingOnesAndZeroes",
                                "cmdExit",
                                "txtFilename",
                                "cmdBuiltFiles"};
        QCOMPARE(QApplication::focusWidget()->objectName(), order.first());
        QStringList forward, backward;
        for (qsizetype k = 0; k < order.size(); ++k) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            forward << QApplication::focusWidget()->objectName();
        }
        for (qsizetype k = 0; k < order.size(); ++k) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            backward.prepend(QApplication::focusWidget()->objectName());
        }
        QCOMPARE(forward, order.mid(1) << order.first());
        QCOMPARE(backward, order);
    }

private:
    QString output_;
    std::unique_ptr<frmMain> window_;
};

QTEST_MAIN(frmMainAccessibilityTest)
#include "frmMainAccessibilityTest.moc"
