#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <memory>

#include "frmMain.h"
#include "frmMainLayout.h"

namespace form = byteloom::form;

namespace {

QString Text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Where the control's style draws its text; the text's cell must lie inside.
QRect Contents(QWidget* control) {
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.features = button->autoDefault() ? QStyleOptionButton::AutoDefaultButton
                                                : QStyleOptionButton::None;
        return control->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    }
    if (auto* box = qobject_cast<QLineEdit*>(control)) {
        QStyleOptionFrame option;
        option.initFrom(box);
        option.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box);
        // QLineEdit keeps 2 pixels clear on each side of its text.
        return control->style()
            ->subElementRect(QStyle::SE_LineEditContents, &option, box)
            .adjusted(2, 0, -2, 0);
    }
    return control->contentsRect();
}

}  // namespace

// The window laid out under the desktop's text settings: the application font at sizes from
// the usual to the large, and (in a second run) a large font DPI with Qt's scaling off.
class frmMainFontTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        desktop_ = QApplication::font();
        if (const QByteArray dpi = qgetenv("BYTELOOM_EXPECTED_FONT_DPI"); !dpi.isEmpty()) {
            // Make sure the run really is at the DPI it is meant to try.
            frmMain window;
            QCOMPARE(window.logicalDpiY(), dpi.toInt());
        }
    }

    void cleanup() { QApplication::setFont(desktop_); }

    void everyTextFitsItsControl_data() {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("bold");
        const QString sans = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        for (int points : {9, 11, 13, 16})
            QTest::addRow("%s %d", qPrintable(sans), points) << sans << points << false;
        QTest::addRow("%s 16 bold", qPrintable(sans)) << sans << 16 << true;
        // A family wider than the layout was drawn for.
        const QString mono = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
        QTest::addRow("%s 13", qPrintable(mono)) << mono << 13 << false;
    }

    void everyTextFitsItsControl() {
        QFETCH(QString, family);
        QFETCH(int, points);
        QFETCH(bool, bold);
        QFont desktop(family, points);
        desktop.setBold(bold);
        QApplication::setFont(desktop);
        const auto window = std::make_unique<frmMain>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        const QString used = QFontInfo(window->findChild<QPushButton*>("cmdOnes")->font()).family();
        QCOMPARE(used, QFontInfo(desktop).family());  // the desktop's family, not a stand-in
        for (const form::Control& control : form::kControls) {
            auto* widget = window->findChild<QWidget*>(Text(control.name));
            QVERIFY(widget);
            const QFont font = widget->font();
            QCOMPARE(QFontInfo(font).family(), used);
            QCOMPARE(font.bold(), control.labelFont);
            QCOMPARE(font.italic(), false);

            const QString text = Text(control.text);
            const QFontMetrics metrics(font);
            const QRect room = Contents(widget);
            const int width =
                std::max(metrics.horizontalAdvance(text), metrics.boundingRect(text).width());
            QVERIFY2(width <= room.width() && metrics.height() <= room.height(),
                     qPrintable(QString("%1: %2x%3 of text in %4x%5")
                                    .arg(text)
                                    .arg(width)
                                    .arg(metrics.height())
                                    .arg(room.width())
                                    .arg(room.height())));
        }
    }

    // The font stays at the window's own scale: a larger desktop text leaves it as it is.
    void theWindowsFontDoesNotGrowWithTheDesktopsText() {
        QApplication::setFont(QFont(desktop_.family(), 9));
        const auto usual = std::make_unique<frmMain>();
        QApplication::setFont(QFont(desktop_.family(), 16));
        const auto large = std::make_unique<frmMain>();
        for (const char* name : {"Label1", "txtFileSize", "cmdAlternatingOnesAndZeroes"}) {
            QCOMPARE(QFontInfo(large->findChild<QWidget*>(name)->font()).pixelSize(),
                     QFontInfo(usual->findChild<QWidget*>(name)->font()).pixelSize());
        }
    }

private:
    QFont desktop_;
};

QTEST_MAIN(frmMainFontTest)
#include "frmMainFontTest.moc"
