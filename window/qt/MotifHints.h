#pragma once

class QWidget;

// On X11, asks the window manager for a border and a title and nothing else: no minimise,
// maximise or close button and no window menu. Qt itself sets only the allowed functions, which
// leaves window managers that draw from the decorations free to add every button. Does nothing
// on other platforms.
void SetTitleOnlyDecorations(QWidget& window);
