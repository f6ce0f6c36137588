#pragma once

class QAccessibleInterface;
class QObject;
class QString;

// The accessible interface of the window's text boxes: Qt's own reports an empty attribute run
// at each character, and a screen reader that reads a line to the end of its last run drops the
// last character ("100" for 1000). This one reports one run over the whole text. For
// QAccessible::installFactory.
QAccessibleInterface* AccessibleBox(const QString& className, QObject* object);
