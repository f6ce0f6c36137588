#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "TaskbarProgress.h"
#include "frmMain.h"

namespace {

using Progress = std::pair<double, bool>;  // progress, progress-visible

class FakeEntry : public LauncherEntry {
public:
    explicit FakeEntry(std::vector<Progress>& updates) : updates_(updates) {}
    void Update(double progress, bool visible) override {
        updates_.emplace_back(progress, visible);
    }

private:
    std::vector<Progress>& updates_;
};

// What a dock hears on the session bus from Byteloom.
class Dock : public QObject {
    Q_OBJECT

public:
    std::vector<Progress> updates;
    QStringList apps;

public slots:
    void Update(const QString& app, const QVariantMap& properties) {
        apps << app;
        updates.emplace_back(properties.value("progress").toDouble(),
                             properties.value("progress-visible").toBool());
    }
};

}  // namespace

class TaskbarProgressTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        output_ = QCoreApplication::applicationDirPath() + "/builtfiles/";
        QVERIFY(QDir().mkpath(output_));
    }

    void cleanup() {
        QDir(output_).removeRecursively();
        QDir().mkpath(output_);
    }

    // Shown while a build runs (above 100 % as 100 %), cleared once when it ends, and nothing
    // said for a build that showed nothing.
    void showsWhileBuildingClampsAndClearsAtTheEnd() {
        std::vector<Progress> updates;
        TaskbarProgress taskbar(std::make_unique<FakeEntry>(updates));
        taskbar.Ended();
        QVERIFY(updates.empty());
        taskbar.Show(28);
        taskbar.Show(100);
        taskbar.Show(114);
        taskbar.Ended();
        taskbar.Ended();
        const std::vector<Progress> expected = {
            {0.28, true}, {1.0, true}, {1.0, true}, {0.0, false}};
        QCOMPARE(updates, expected);
    }

    // The real signal, on the private session bus the test runs on, as a dock hears it: each
    // build's progress rises and is cleared at its end; a build refused at once says nothing.
    void dockHearsEachBuildRiseAndClear() {
        Dock dock;
        QVERIFY(Listen(dock));
        frmMain window;
        Build(window, "4", "output.txt");
        CloseNextBox();
        Build(window, "4", " ");             // refused: no name
        Build(window, "3.5", "output.txt");  // 4 lines, the last at 114 %
        const std::vector<Progress> expected = {
            {0.25, true}, {0.5, true},  {0.75, true}, {1.0, true}, {0.0, false},
            {0.28, true}, {0.57, true}, {0.85, true}, {1.0, true}, {0.0, false}};
        QTRY_COMPARE(dock.updates.size(), expected.size());
        QCOMPARE(dock.updates, expected);
        QCOMPARE(dock.apps, QStringList(10, "application://byteloom.desktop"));
    }

    void exitDuringABuildClearsTheDock() {
        Dock dock;
        QVERIFY(Listen(dock));
        frmMain window;
        window.show();
        QObject::connect(&window, &QWidget::windowTitleChanged, [&window](const QString& title) {
            if (title == "Building-3%") window.findChild<QPushButton*>("cmdExit")->click();
        });
        Build(window, "100", "output.txt");
        const std::vector<Progress> expected = {
            {0.01, true}, {0.02, true}, {0.03, true}, {0, false}};
        QTRY_COMPARE(dock.updates.size(), expected.size());
        QCOMPARE(dock.updates, expected);
    }

    // Run on its own without a session bus: the builds go on as before.
    void withoutASessionBusBuildsGoOn() {
        if (QDBusConnection::sessionBus().isConnected()) QSKIP("a session bus is here");
        frmMain window;
        Build(window, "4", "output.txt");
        QCOMPARE(window.windowTitle(), QString("File Built."));
        QCOMPARE(QFileInfo(output_ + "output.txt").size(), 4096);
    }

private:
    // The refusal's box opens modal inside the click; the test presses its OK.
    static void CloseNextBox() {
        QTimer::singleShot(10, [] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return CloseNextBox();
            box->button(QMessageBox::Ok)->click();
        });
    }

    // A connection of its own, as a dock has.
    static bool Listen(Dock& dock) {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "dock");
        return bus.isConnected() &&
               bus.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update",
                           &dock, SLOT(Update(QString, QVariantMap)));
    }

    static void Build(frmMain& window, const QString& size, const QString& name) {
        window.findChild<QLineEdit*>("txtFileSize")->setText(size);
        window.findChild<QLineEdit*>("txtFilename")->setText(name);
        QTest::mouseClick(window.findChild<QPushButton*>("cmdOnes"), Qt::LeftButton);
    }

    QString output_;
};

QTEST_MAIN(TaskbarProgressTest)
#include "TaskbarProgressTest.moc"
