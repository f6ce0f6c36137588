#include "TitleBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace {

constexpr int kTitlePixels = 13;
constexpr int kSideMargin = 4;

}  // namespace

bool IsNativeWayland(QStringView platformName) {
    return platformName.startsWith(QLatin1String("wayland"));
}

TitleBar::TitleBar(QWidget& window) : QWidget(&window) {
    setObjectName(QStringLiteral("titleBar"));
    setGeometry(0, 0, window.width(), kHeight);
    setFocusPolicy(Qt::NoFocus);
    connect(&window, &QWidget::windowTitleChanged, this, qOverload<>(&QWidget::update));
}

QFont TitleBar::CaptionFont() const {
    QFont font = window()->font();
    font.setBold(true);
    font.setPixelSize(kTitlePixels);  // at the layout's scale, as the window's own font is
    return font;
}

void TitleBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool active = window()->isActiveWindow();
    painter.fillRect(rect(), palette().color(active ? QPalette::Highlight : QPalette::Mid));
    painter.setPen(palette().color(active ? QPalette::HighlightedText : QPalette::WindowText));
    const QString caption = window()->windowTitle();
    painter.setFont(CaptionFont());
    painter.drawText(rect().adjusted(kSideMargin, 0, -kSideMargin, 0), Qt::AlignCenter, caption);
}

void TitleBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && window()->windowHandle())
        window()->windowHandle()->startSystemMove();
}

void TitleBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange) update();  // drawn apart when inactive
    QWidget::changeEvent(event);
}
