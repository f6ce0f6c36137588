#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "frmMain.h"
#include "frmMainLayout.h"

// frmMain as a screen reader meets it through Qt's accessibility interfaces: what names the
// boxes, what the window is, and what it announces while a build runs.
namespace {

// The window's name at each name change announced for it, read when the event comes.
QObject* announcer = nullptr;
QStringList announced;

void RecordNameChanges(QAccessibleEvent* event) {
    if (event->type() != QAccessible::NameChanged || event->object() != announcer) return;
    announced << event->accessibleInterface()->text(QAccessible::Name);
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
        QCOMPARE(children, topToBottom);
    }

    // Qt sends accessibility events only while a screen reader listens, which takes a desktop's
    // accessibility bus: tests/e2e/on_accessibility_bus.sh runs this test with one.
    void everyCaptionOfABuildIsAnnouncedInOrder() {
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("no accessibility bus on the offscreen platform");
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 60000);
        window_->findChild<QLineEdit*>("txtFileSize")->setText("4");
        announcer = window_.get();
        QAccessible::installUpdateHandler(RecordNameChanges);
        QSignalSpy titles(window_.get(), &QWidget::windowTitleChanged);

        QTest::mouseClick(window_->findChild<QPushButton*>("cmdRandom"), Qt::LeftButton);

        const QStringList captions{"Building...",  "Building-25%",  "Building-50%",
                                   "Building-75%", "Building-100%", "File Built."};
        QCOMPARE(announced, captions);
        QCOMPARE(titles.count(), captions.size());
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
