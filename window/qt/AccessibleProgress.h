#pragma once

#include <QList>
#include <QObject>

#include "ProgressAnnouncements.h"

class QAccessibleInterface;
class QString;
class QWidget;

// What a screen reader hears of a build, with nothing drawn: a progress indicator of the
// window's own (a progress bar from 0 to 100) whose value changes at each tenth, which a screen
// reader reports at its own pace, and a notification "File Built." that shows once when a build
// has built its file and stays until the next build starts. Both are the window's last children
// for assistive technology alone.
class AccessibleProgress : public QObject {
    Q_OBJECT

public:
    explicit AccessibleProgress(QWidget& window);

    // What the build tells the window.
    void BuildStarted();
    void ShowProgress(int percent);
    void ProgressEnded();
    // A new caption; true when it is told as the window's new name.
    bool CaptionSet(const QString& caption);

    // The progress bar and the notification, in that order.
    QList<QAccessibleInterface*> Interfaces() const;

private:
    void TellValue(int value);

    byteloom::form::ProgressAnnouncements announcements_;
    QObject* bar_;
    QObject* notice_;
};

// The window's interface for assistive technology: a window named by its caption, whose
// children are its controls and then the objects of its AccessibleProgress.
QAccessibleInterface* AccessibleWindow(QWidget* window);
