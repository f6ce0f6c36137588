#include "AccessibleProgress.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QWidget>
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QAccessibleAnnouncementEvent>
#endif

namespace {

// Both objects cover the window, so a screen reader takes them for present (one with no size
// is passed over), and neither draws anything.
class WindowPart : public QAccessibleObject {
public:
    WindowPart(QObject* object, QWidget& window) : QAccessibleObject(object), window_(window) {}

    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(&window_);
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QRect rect() const override {
        if (!window_.isVisible()) return {};
        return QRect(window_.mapToGlobal(QPoint(0, 0)), window_.size());
    }

protected:
    QWidget& window_;
};

class ProgressBar : public WindowPart, public QAccessibleValueInterface {
public:
    ProgressBar(QObject* object, QWidget& window,
                const byteloom::form::ProgressAnnouncements& announcements)
        : WindowPart(object, window), announcements_(announcements) {}

    QAccessible::Role role() const override { return QAccessible::ProgressBar; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.readOnly = true;
        state.invisible = !window_.isVisible();
        return state;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return QStringLiteral("Progress");
        if (t == QAccessible::Value) return QString::number(announcements_.Value()) + '%';
        return {};
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return WindowPart::interface_cast(type);
    }

    QVariant currentValue() const override { return announcements_.Value(); }
    void setCurrentValue(const QVariant&) override {}  // the build sets it, not the reader
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    const byteloom::form::ProgressAnnouncements& announcements_;
};

// Shown from the end of a build that built its file until the next build starts, with its
// text all that time: a screen reader busy with the progress reads the name only some time after
// the event.
class Notice : public WindowPart {
public:
    Notice(QObject* object, QWidget& window,
           const byteloom::form::ProgressAnnouncements& announcements)
        : WindowPart(object, window), announcements_(announcements) {}

    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.invisible = Text().isEmpty() || !window_.isVisible();
        return state;
    }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? Text() : QString();
    }
    QRect rect() const override { return Text().isEmpty() ? QRect() : WindowPart::rect(); }

private:
    QString Text() const { return QString::fromStdString(announcements_.Notice()); }

    const byteloom::form::ProgressAnnouncements& announcements_;
};

class Window : public QAccessibleWidget {
public:
    explicit Window(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}

    int childCount() const override { return QAccessibleWidget::childCount() + Parts().size(); }
    QAccessibleInterface* child(int index) const override {
        const int controls = QAccessibleWidget::childCount();
        if (index < controls) return QAccessibleWidget::child(index);
        const QList<QAccessibleInterface*> parts = Parts();
        return index - controls < parts.size() ? parts[index - controls] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const int part = static_cast<int>(Parts().indexOf(child));
        if (part >= 0) return QAccessibleWidget::childCount() + part;
        return QAccessibleWidget::indexOfChild(child);
    }

private:
    QList<QAccessibleInterface*> Parts() const {
        const auto* progress =
            widget()->findChild<AccessibleProgress*>(QString(), Qt::FindDirectChildrenOnly);
        return progress ? progress->Interfaces() : QList<QAccessibleInterface*>{};
    }
};

}  // namespace

AccessibleProgress::AccessibleProgress(QWidget& window)
    : QObject(&window), bar_(new QObject(this)), notice_(new QObject(this)) {
    setObjectName(QStringLiteral("accessibleProgress"));
    bar_->setObjectName(QStringLiteral("progress"));
    notice_->setObjectName(QStringLiteral("notice"));
    // Registered, the interfaces belong to Qt's cache and go with their objects.
    QAccessible::registerAccessibleInterface(new ProgressBar(bar_, window, announcements_));
    QAccessible::registerAccessibleInterface(new Notice(notice_, window, announcements_));
}

QList<QAccessibleInterface*> AccessibleProgress::Interfaces() const {
    return {QAccessible::queryAccessibleInterface(bar_),
            QAccessible::queryAccessibleInterface(notice_)};
}

void AccessibleProgress::BuildStarted() {
    if (announcements_.Started()) {
        QAccessibleEvent hidden(QAccessible::queryAccessibleInterface(notice_),
                                QAccessible::ObjectHide);
        QAccessible::updateAccessibility(&hidden);
    }
}

void AccessibleProgress::ShowProgress(int percent) {
    if (const auto value = announcements_.Progress(percent)) TellValue(*value);
}

bool AccessibleProgress::CaptionSet(const QString& caption) {
    return announcements_.CaptionSet(caption.toStdString());
}

void AccessibleProgress::ProgressEnded() {
    const auto ending = announcements_.Ended();
    if (ending.value) TellValue(*ending.value);
    if (!ending.noticeShown) return;
    QAccessibleInterface* notice = QAccessible::queryAccessibleInterface(notice_);
    QAccessibleEvent shown(notice, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // Where Qt can ask for it, the end is also spoken as an announcement, which a screen reader
    // need not read back.
    QAccessibleAnnouncementEvent announced(notice, notice->text(QAccessible::Name));
    QAccessible::updateAccessibility(&announced);
#endif
}

void AccessibleProgress::TellValue(int value) {
    QAccessibleValueChangeEvent changed(QAccessible::queryAccessibleInterface(bar_), value);
    QAccessible::updateAccessibility(&changed);
}

QAccessibleInterface* AccessibleWindow(QWidget* window) { return new Window(window); }
