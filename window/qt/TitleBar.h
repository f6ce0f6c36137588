#pragma once

#include <QFont>
#include <QStringView>
#include <QWidget>

// Whether Qt's platform plugin of that name talks Wayland natively: "wayland" and each of its
// variants ("wayland-egl", "wayland-xcomposite-glx" ...), where nothing frames the window but Qt.
bool IsNativeWayland(QStringView platformName);

// The window's own title bar, for a Wayland compositor that frames nothing itself: Qt's title
// bar there cuts a caption as short as "Byteloom" beside its three buttons, which the window
// does not want. This one spans the window's width above its controls, shows the whole caption,
// draws it again at each change (a build's progress) and moves the window
// when dragged. It has no buttons, as the window has no control box.
class TitleBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 22;

    // Placed at the top of window, as wide as it; the window makes room below.
    explicit TitleBar(QWidget& window);

    // The desktop's family, bold, at a size in pixels of the layout, where the longest caption
    // ("Building-100%") takes less than two thirds of the width.
    QFont CaptionFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
};
