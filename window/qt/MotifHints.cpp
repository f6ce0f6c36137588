#include "MotifHints.h"

#include <qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdint>
#include <cstdlib>

namespace {

// The _MOTIF_WM_HINTS property: flags, functions, decorations, input mode, status.
constexpr std::uint32_t kFunctionsSet = 1 << 0;
constexpr std::uint32_t kDecorationsSet = 1 << 1;
constexpr std::uint32_t kResize = 1 << 1;
constexpr std::uint32_t kMove = 1 << 2;
constexpr std::uint32_t kBorder = 1 << 1;
constexpr std::uint32_t kTitle = 1 << 3;

}  // namespace

void SetTitleOnlyDecorations(QWidget& window) {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    xcb_connection_t* connection = x11->connection();
    if (!connection) return;
    constexpr char name[] = "_MOTIF_WM_HINTS";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    if (!atom) return;
    // The same functions as Qt's (move; resizing is held off by the fixed size), plus the
    // decorations.
    const std::uint32_t hints[5] = {kFunctionsSet | kDecorationsSet, kResize | kMove,
                                    kBorder | kTitle, 0, 0};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE,
                        static_cast<xcb_window_t>(window.winId()), atom->atom, atom->atom, 32, 5,
                        hints);
    xcb_flush(connection);
    std::free(atom);  // xcb replies are malloc'ed
}
