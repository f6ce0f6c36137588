/*
 * Drives a real frmMain with simulated clicks and keys, then checks its controls, captions,
 * message boxes, built files and the opening of the output folder. Each test starts with a new
 * window, and the folder is emptied after each one. A build runs to its end inside the click that
 * starts it, so whatever must happen meanwhile is armed before the click: AnswerNextBox for a
 * modal box, OnCaption for an action at a given percentage. The folder's opener runs apart from
 * the click, so those tests put a script first on PATH and poll for its effects.
 */
#include <signal.h>
#include <sys/wait.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "frmMain.h"
#include "frmMainLayout.h"

namespace {

// A copy of what the box showed, because the tests compare after the box has been answered. The
// defaults for icon and modality differ from what the tests expect, so a box that was never seen
// cannot pass for a right one.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::Question;
    QMessageBox::StandardButtons buttons;
    Qt::WindowModality modality = Qt::NonModal;
};

// Waits for the next modal message box, notes what it shows and presses its OK button.
void AnswerNextBox(SeenBox* seen) {
    // Call this before the click that raises the box: the click does not return while the box is
    // open, and the timer fires in the event loop that runs meanwhile. The caller's seen must live
    // until the box is answered.
    QTimer::singleShot(10, [seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // With no message box up yet, a new 10 ms timer is set, so the wait has no limit of its
        // own. Once a box is answered no timer is left, and a second box would stay open for the
        // test to find.
        if (!box) return AnswerNextBox(seen);
        *seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                 box->windowModality()};
        // Pressed last, after the properties are copied, since this ends the box.
        box->button(QMessageBox::Ok)->click();
    });
}

namespace form = byteloom::form;

// Whether the program has a child of any kind, running or a zombie.
bool HasChildren() {
    // waitpid sets errno only when it fails, so an old value is cleared first.
    errno = 0;
    // With WNOHANG the call gives 0 for a child still running, a pid for a zombie, and -1 with
    // ECHILD when there is no child at all; only the last makes this false. Finding a zombie also
    // reaps it, so a second call may answer differently.
    return !(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
}

// A stand-in for the desktop's opener, first on PATH while it lives.
class StandInOpener {
public:
    // The script is given without its "#!/bin/sh" line, which is added here. The old PATH is saved
    // before the body changes it and is kept behind the new folder, so the script can still find
    // ordinary commands such as sleep.
    explicit StandInOpener(const QString& script) : oldPath_(qgetenv("PATH")) {
        QFile opener(bin_.filePath("xdg-open"));
        if (opener.open(QIODevice::WriteOnly)) opener.write(("#!/bin/sh\n" + script).toUtf8());
        // Closed before anyone runs it: Linux refuses to execute a file that is still open for
        // writing.
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", bin_.path().toUtf8() + ":" + oldPath_);
    }
    // PATH is restored first; the members go afterwards, and bin_ takes its folder and the script
    // with it.
    ~StandInOpener() { qputenv("PATH", oldPath_); }
    // The path of a file beside the script, which the script itself can reach through $0.
    QString File(const QString& name) const { return bin_.filePath(name); }

private:
    QTemporaryDir bin_;
    QByteArray oldPath_;
};

}  // namespace

class frmMainTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The closing slash matters: tests append file names straight to this, and the opener test
        // expects the folder to be passed with it.
        output_ = QCoreApplication::applicationDirPath() + "/builtfiles/";
        QVERIFY(QDir().mkpath(output_));
    }

    void init() {
        window_ = std::make_unique<frmMain>();
        window_->show();
        // Geometry, focus and visibility mean little until the window is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    void cleanup() {
        // The window goes before its folder does. The folder is then made again, because the next
        // test may create entries in it without creating it first.
        window_.reset();
        QDir(output_).removeRecursively();
        QDir().mkpath(output_);
    }

    // Each row of the window's table, as the face must have made it.
    void layout_data() {
        QTest::addColumn<int>("row");
        for (const form::Control& control : form::kControls) {
            // newRow needs a zero-terminated name, which the table's text does not promise, hence
            // the std::string. The row carries only the control's index, found from its address in
            // the table.
            QTest::newRow(std::string(control.name).c_str())
                << static_cast<int>(&control - form::kControls.data());
        }
    }

    void layout() {
        QFETCH(int, row);
        const form::Control& drawn = form::kControls[static_cast<std::size_t>(row)];
        const QString text = QString::fromUtf8(drawn.text.data(), drawn.text.size());
        const Qt::Alignment alignment =
            drawn.alignment == form::Alignment::Centre ? Qt::AlignHCenter : Qt::AlignLeft;

        auto* control =
            window_->findChild<QWidget*>(QString::fromUtf8(drawn.name.data(), drawn.name.size()));
        QVERIFY(control);
        const form::Rect& t = drawn.twips;
        // The table is in twips, 15 to a pixel here, and integer division drops any remainder:
        // 1500 twips give 100 pixels, and so do 1514.
        QCOMPARE(control->geometry(), QRect(t.left / 15, t.top / 15, t.width / 15, t.height / 15));
        switch (drawn.kind) {
            case form::Kind::Label: {
                auto* label = qobject_cast<QLabel*>(control);
                QVERIFY(label);
                QCOMPARE(label->text(), text);
                // Tested as a bit, not for equality, because a widget's alignment also holds a
                // vertical part.
                QVERIFY(label->alignment() & alignment);
                // The rest of the window's family, in bold, at the same size.
                const QFont buttons = window_->findChild<QPushButton*>("cmdOnes")->font();
                QCOMPARE(label->font().family(), buttons.family());
                QCOMPARE(label->font().pixelSize(), buttons.pixelSize());
                QVERIFY(label->font().bold());
                QCOMPARE(label->focusPolicy(), Qt::NoFocus);
                break;
            }
            case form::Kind::TextBox: {
                auto* box = qobject_cast<QLineEdit*>(control);
                QVERIFY(box);
                QCOMPARE(box->text(), text);
                QVERIFY(box->alignment() & alignment);
                break;
            }
            case form::Kind::Button: {
                auto* button = qobject_cast<QPushButton*>(control);
                QVERIFY(button);
                QCOMPARE(button->text(), text);
                QVERIFY(button->isEnabled());
                break;
            }
        }
    }

    void windowIsFixedWithNoBoxesInItsTitleBar() {
        QCOMPARE(window_->windowTitle(), QString("Byteloom"));
        QCOMPARE(window_->size(), QSize(170, 313));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(window_->minimumSize(), window_->maximumSize());
        const Qt::WindowFlags flags = window_->windowFlags();
        // This hint turns off the default title bar decorations, so only those asked for by name
        // remain; the loop below checks that none of the buttons was asked for.
        QVERIFY(flags & Qt::CustomizeWindowHint);
        QVERIFY(flags & Qt::WindowTitleHint);
        for (Qt::WindowType absent : {Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint,
                                      Qt::WindowCloseButtonHint, Qt::WindowSystemMenuHint}) {
            QVERIFY(!(flags & absent));
        }
    }

    void windowOpensInTheCentreOfTheScreen() {
        const QPoint centre = window_->screen()->availableGeometry().center();
        // The frame counts, not just the client area. Two pixels of slack, summed over both axes,
        // allow for rounding: QRect puts the centre of a span of 170 pixels from 0 at 84.
        QVERIFY2((window_->frameGeometry().center() - centre).manhattanLength() <= 2,
                 qPrintable(QString("window at %1,%2")
                                .arg(window_->frameGeometry().center().x())
                                .arg(window_->frameGeometry().center().y())));
    }

    void focusStartsInTheSizeBoxAndTabFollowsTheOrder() {
        // Without an active window focusWidget() is null, and the calls below would dereference
        // it.
        QApplication::setActiveWindow(window_.get());
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        QCOMPARE(QApplication::focusWidget()->objectName(), QString("txtFileSize"));
        QStringList visited;
        // Each key goes to whichever control has the focus by then. The ninth Tab must lead back
        // to the size box, which shows that the order is a closed ring.
        for (int k = 0; k < 9; ++k) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(visited, QStringList({"cmdRandom", "cmdZeroes", "cmdOnes",
                                       "CmdRandomOnesAndZeroes", "cmdAlternatingOnesAndZeroes",
                                       "cmdExit", "txtFilename", "cmdBuiltFiles", "txtFileSize"}));
    }

    void returnEnterAndSpaceOnAFocusedButtonPressIt_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
        // A real keypad Enter carries this modifier, so the test sends it too.
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
        QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
    }

    void returnEnterAndSpaceOnAFocusedButtonPressIt() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        Type("txtFileSize", "2");
        auto* ones = window_->findChild<QPushButton*>("cmdOnes");
        ones->setFocus();
        QTest::keyClick(ones, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // No wait is needed, as the build is over when the key click returns. A size of 2 gives 2
        // * 1024 = 2048 bytes.
        QCOMPARE(window_->windowTitle(), QString("File Built."));
        QCOMPARE(QFile(output_ + "output.txt").size(), 2 * 1024);
    }

    void returnInATextBoxPressesNothing() {
        Type("txtFileSize", "2");
        QTest::keyClick(window_->findChild<QLineEdit*>("txtFileSize"), Qt::Key_Return);
        QTest::keyClick(window_->findChild<QLineEdit*>("txtFilename"), Qt::Key_Enter,
                        Qt::KeypadModifier);
        // The caption and the empty folder together show that no build started, not even one that
        // failed with a box.
        QCOMPARE(window_->windowTitle(), QString("Byteloom"));
        QVERIFY(QDir(output_).isEmpty());
    }

    void eachButtonWritesItsFile_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QStringList>("captions");
        // For a size of 4 the file has four lines of 1024 bytes, so each line adds 25%. Other
        // sizes would need other captions.
        const QStringList progress{"Building-25%", "Building-50%", "Building-75%", "Building-100%",
                                   "File Built."};
        QTest::newRow("Ones") << "cmdOnes" << QByteArray(1022, '1') << progress;
        QTest::newRow("Zeroes") << "cmdZeroes" << QByteArray(1022, '0') << progress;
        QTest::newRow("Alternating")
            << "cmdAlternatingOnesAndZeroes" << QByteArray("10").repeated(511) << progress;
        // An empty line means the content cannot be foretold, and only size and line ends are
        // checked. This button alone is expected to show "Building..." before the percentages.
        QTest::newRow("Random Characters")
            << "cmdRandom" << QByteArray() << QStringList{"Building..."} + progress;
        QTest::newRow("Random 1's and 0's") << "CmdRandomOnesAndZeroes" << QByteArray() << progress;
    }

    void eachButtonWritesItsFile() {
        QFETCH(QString, button);
        QFETCH(QByteArray, line);
        QFETCH(QStringList, captions);

        Type("txtFileSize", "4");
        Type("txtFilename", "made by " + button + ".txt");
        QSignalSpy titles(window_.get(), &QWidget::windowTitleChanged);
        Click(button);

        // The whole list is compared, so a caption that is missing, repeated or out of order
        // fails.
        QCOMPARE(Titles(titles), captions);
        QFile file(output_ + "made by " + button + ".txt");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QCOMPARE(bytes.size(), 4 * 1024);
        // Lines start at 0, 1024, 2048 and 3072; each is 1022 characters and then a carriage
        // return and line feed, at 1022, 2046 and so on.
        for (int at = 0; at < bytes.size(); at += 1024) {
            if (!line.isEmpty()) QCOMPARE(bytes.mid(at, 1022), line);
            QCOMPARE(bytes.mid(at + 1022, 2), QByteArray("\r\n"));
        }
    }

    void blankNameShowsTheErrorBoxAndLeavesTheCaption() {
        Type("txtFilename", "   ");
        SeenBox seen;
        AnswerNextBox(&seen);
        Click("cmdOnes");
        QCOMPARE(seen.title, QString("Error"));
        QCOMPARE(seen.text, QString("No Filename entered.  Enter a filename to make a file!"));
        QCOMPARE(seen.icon, QMessageBox::NoIcon);
        QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(seen.modality, Qt::ApplicationModal);
        QCOMPARE(window_->windowTitle(), QString("Byteloom"));
        QVERIFY(QDir(output_).isEmpty());
    }

    void failureIsReportedAndTheWindowStaysUsable() {
        // A folder already bearing the file's name makes opening it for writing fail, and the
        // system's own wording must reach the box.
        QVERIFY(QDir(output_).mkdir("a folder"));
        Type("txtFilename", "a folder");
        SeenBox seen;
        AnswerNextBox(&seen);
        Click("cmdZeroes");
        QCOMPARE(seen.title, QString("Error"));
        QVERIFY2(seen.text.contains("Is a directory"), qPrintable(seen.text));
        QCOMPARE(window_->windowTitle(), QString("Byteloom"));

        // A second build in the same window shows that the failure left no state behind that
        // blocks further clicks.
        Type("txtFilename", "after.txt");
        Type("txtFileSize", "1");
        Click("cmdZeroes");
        QCOMPARE(window_->windowTitle(), QString("File Built."));
        QCOMPARE(QFile(output_ + "after.txt").size(), 1024);
    }

    void clickDuringABuildStartsNothing() {
        Type("txtFileSize", "3000");
        QSignalSpy titles(window_.get(), &QWidget::windowTitleChanged);
        // The action runs inside the caption's signal, so these clicks arrive while the build is
        // still under way. The name box is changed as well, yet the build must go on writing to
        // output.txt.
        OnCaption("Building-10%", [this] {
            Type("txtFilename", "second.txt");
            for (const char* other : {"cmdZeroes", "cmdRandom", "cmdOnes"}) Click(other);
        });
        Click("cmdOnes");
        QCOMPARE(Titles(titles).count("File Built."), 1);
        QVERIFY(!QFile::exists(output_ + "second.txt"));
        QFile file(output_ + "output.txt");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.size(), 3000 * 1024);
        // Had the click on cmdZeroes got through to the same file, zeroes would show among the
        // ones.
        QVERIFY(!file.readAll().contains('0'));
    }

    void exitDuringABuildRemovesTheIncompleteFileAndCloses() {
        Type("txtFileSize", "3000");
        QSignalSpy titles(window_.get(), &QWidget::windowTitleChanged);
        bool goneAtOnce = false;  // while the build is still stopping
        OnCaption("Building-10%", [this, &goneAtOnce] {
            Click("cmdExit");
            // Noted inside the action, because after Click returns the build has stopped and the
            // window's state would no longer show when it was hidden.
            goneAtOnce = !window_->isVisible();
        });
        Click("cmdRandom");
        QVERIFY(goneAtOnce);
        QVERIFY(!window_->isVisible());
        QVERIFY(!Titles(titles).contains("File Built."));
        // The build must stop before its next percentage, not just before its end.
        QVERIFY(!Titles(titles).contains("Building-11%"));
        QVERIFY(!QFile::exists(output_ + "output.txt"));
    }

    void exitEndsTheWindow() {
        Click("cmdExit");
        QVERIFY(!window_->isVisible());
    }

    void showFilesOpensTheOutputFolderAndChangesNothing() {
        QTemporaryDir bin;
        const QString record = bin.filePath("opened");
        QFile opener(bin.filePath("xdg-open"));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        // Each argument goes on a line of its own, so the comparison below also proves there was
        // just one. Writing to a .tmp file and renaming it means that the record is complete as
        // soon as it exists.
        opener.write(("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + ".tmp'\n/bin/mv '" +
                      record + ".tmp' '" + record + "'\n")
                         .toUtf8());
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", bin.path().toUtf8() + ":" + oldPath);

        Type("txtFilename", "kept.txt");
        Click("cmdBuiltFiles");
        // Restored before the checks, since a failing check returns from the test at once.
        qputenv("PATH", oldPath);

        QTRY_VERIFY(QFile::exists(record));
        QFile opened(record);
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(opened.readAll()), output_ + "\n");
        QCOMPARE(window_->windowTitle(), QString("Byteloom"));
        QCOMPARE(window_->findChild<QLineEdit*>("txtFilename")->text(), QString("kept.txt"));
        QCOMPARE(window_->findChild<QLineEdit*>("txtFileSize")->text(), QString("1000"));
    }

    // An opener that fails (xdg-open's "no method available") is reported once it has ended, in
    // one box; the click waits for it no more than for one that succeeds.
    void showFilesReportsAnOpenerThatFailsWithoutWaitingForIt() {
        // The process id keeps test runs at the same time from releasing each other's opener; a
        // file left from before is removed, or the script would not wait.
        const QString go = QDir::temp().filePath("byteloom-go-" + QString::number(getpid()));
        QFile::remove(go);
        // The script waits until the go file exists, so the test decides when the opener fails.
        const StandInOpener opener("while [ ! -e '" + go + "' ]; do sleep 0.01; done\nexit 3\n");
        Click("cmdBuiltFiles");
        // The opener is still running here, yet it must not be a child of the program.
        QVERIFY(!HasChildren());
        QTest::qWait(50);
        QVERIFY(!QApplication::activeModalWidget());  // nothing to say while the opener runs

        SeenBox seen;
        AnswerNextBox(&seen);
        // Creating the empty file lets the script reach its exit. The answer to the box is armed
        // first, as the report can come at any moment from here on.
        QFile(go).open(QIODevice::WriteOnly);
        QTRY_COMPARE(seen.text,
                     "Could not open the folder \"" + output_ + "\": nothing could open it.");
        QFile::remove(go);
        QCOMPARE(seen.title, QString("Error"));
        QCOMPARE(seen.icon, QMessageBox::NoIcon);
        // Time for a second box to turn up, which nothing would answer.
        QTest::qWait(50);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(!HasChildren());
        QCOMPARE(window_->windowTitle(), QString("Byteloom"));
    }

    // An opener that never ends (one that runs the browser in the foreground) has opened the
    // folder: no box, and no child of the program's while it runs or when it ends.
    void showFilesLeavesAnOpenerThatNeverEndsToRun() {
        // The script leaves its process id beside itself, renamed into place once written. exec
        // keeps that id, so the signal sent later reaches sleep itself and leaves no shell behind.
        const StandInOpener opener(
            "echo $$ > \"$0.pid.tmp\"\n/bin/mv \"$0.pid.tmp\" \"$0.pid\"\n"
            "exec sleep 600\n");
        Click("cmdBuiltFiles");
        QVERIFY(!HasChildren());
        const QString pid = opener.File("xdg-open.pid");
        QTRY_VERIFY(QFile::exists(pid));
        QFile record(pid);
        QVERIFY(record.open(QIODevice::ReadOnly));
        const pid_t running = record.readAll().trimmed().toInt();
        // Unreadable text converts to 0, and kill with 0 would signal the test's own process
        // group.
        QVERIFY(running > 1);
        QVERIFY(!HasChildren());
        QTest::qWait(50);
        QVERIFY(!QApplication::activeModalWidget());
        ::kill(running, SIGTERM);
        // An opener ended by a signal long after the click must not be reported as a failure.
        QTest::qWait(100);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(!HasChildren());
    }

private:
    void Type(const char* box, const QString& text) {
        auto* edit = window_->findChild<QLineEdit*>(box);
        // Typed keys are added to what the box holds, so the old text goes first. Empty text then
        // leaves the box empty.
        edit->clear();
        QTest::keyClicks(edit, text);
    }

    void Click(const QString& button) {
        QTest::mouseClick(window_->findChild<QPushButton*>(button), Qt::LeftButton);
    }

    // Runs action once, when the caption first reads caption (in the middle of a build).
    void OnCaption(const QString& caption, std::function<void()> action) {
        // The lambda needs the handle that connect returns only after the lambda is made, so both
        // share one that is filled in afterwards.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(window_.get(), &QWidget::windowTitleChanged,
                              [connection, caption, action](const QString& title) {
                                  if (title != caption) return;
                                  // Disconnected before the action runs, because the action may
                                  // itself change the caption or process events and must not start
                                  // again.
                                  QObject::disconnect(*connection);
                                  action();
                              });
    }

    static QStringList Titles(const QSignalSpy& spy) {
        QStringList titles;
        for (const auto& arguments : spy) titles << arguments.at(0).toString();
        return titles;
    }

    QString output_;
    std::unique_ptr<frmMain> window_;
};

// Supplies main with a QApplication, which widgets need. The test class is declared in a .cpp, so
// moc's output for it has to be included after it.
QTEST_MAIN(frmMainTest)
#include "frmMainTest.moc"
