#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QTest>
#include <memory>

#include "TitleBar.h"

namespace {

// Counts the times a widget is drawn.
class Paints : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

}  // namespace

// The window's own title bar on Wayland, on a window of the main window's width.
class TitleBarTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { desktop_ = QApplication::font(); }

    void init() {
        window_ = std::make_unique<QWidget>();
        window_->setFixedSize(170, 313 + TitleBar::kHeight);
        bar_ = new TitleBar(*window_);
        window_->setWindowTitle("Byteloom");
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    void cleanup() {
        window_.reset();
        QApplication::setFont(desktop_);
    }

    void spansTheTopOfTheWindow() {
        QCOMPARE(bar_->geometry(), QRect(0, 0, 170, TitleBar::kHeight));
        QCOMPARE(bar_->focusPolicy(), Qt::NoFocus);
    }

    // Every caption of the window, whole, at any desktop text size.
    void showsTheWholeCaption_data() {
        QTest::addColumn<QFont>("desktop");
        QTest::addColumn<QString>("caption");
        const QFont sans = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        for (const QFont& family : {sans, mono}) {
            for (int points : {9, 24}) {
                QFont desktop(family.family(), points);
                for (const char* caption :
                     {"Byteloom", "Building...", "Building-100%", "File Built."}) {
                    QTest::addRow("%s %d pt, %s", qPrintable(desktop.family()), points, caption)
                        << desktop << QString(caption);
                }
            }
        }
    }
    void showsTheWholeCaption() {
        QFETCH(QFont, desktop);
        QFETCH(QString, caption);
        QApplication::setFont(desktop);
        init();  // a window opened under that desktop font
        const QFontMetrics metrics(bar_->CaptionFont());
        QCOMPARE(QFontInfo(bar_->CaptionFont()).family(), QFontInfo(desktop).family());
        QVERIFY2(metrics.horizontalAdvance(caption) <= bar_->width() - 8,
                 qPrintable(QString::number(metrics.horizontalAdvance(caption))));
        QVERIFY(metrics.height() <= bar_->height());
    }

    // A build changes the caption with no other change to the window: the bar is drawn again.
    void aNewCaptionIsDrawn() {
        Paints paints;
        bar_->installEventFilter(&paints);
        for (const char* caption : {"Building-1%", "Building-2%", "File Built."}) {
            const int before = paints.count;
            window_->setWindowTitle(caption);
            QTRY_VERIFY2(paints.count > before, caption);
        }
    }

    // Every Wayland plugin of Qt gets the window's own title bar; X11 and the others do not.
    void theTitleBarIsForEveryWaylandPlugin_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("wayland");
        QTest::newRow("wayland") << "wayland" << true;
        QTest::newRow("wayland-egl") << "wayland-egl" << true;
        QTest::newRow("wayland-xcomposite-glx") << "wayland-xcomposite-glx" << true;
        QTest::newRow("xcb") << "xcb" << false;
        QTest::newRow("offscreen") << "offscreen" << false;
        QTest::newRow("eglfs") << "eglfs" << false;
        QTest::newRow("empty") << "" << false;
    }

    void theTitleBarIsForEveryWaylandPlugin() {
        QFETCH(QString, platform);
        QFETCH(bool, wayland);
        QCOMPARE(IsNativeWayland(platform), wayland);
    }

private:
    QFont desktop_;
    std::unique_ptr<QWidget> window_;
    TitleBar* bar_ = nullptr;
};

QTEST_MAIN(TitleBarTest)
#include "TitleBarTest.moc"
