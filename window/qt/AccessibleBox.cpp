#include "AccessibleBox.h"

#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

class Box : public QAccessibleWidget,
            public QAccessibleTextInterface,
            public QAccessibleEditableTextInterface {
public:
    explicit Box(QLineEdit* box) : QAccessibleWidget(box, QAccessible::EditableText) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = !Edit()->isReadOnly();
        state.readOnly = Edit()->isReadOnly();
        state.passwordEdit = Edit()->echoMode() != QLineEdit::Normal;
        state.selectableText = true;
        return state;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return Shown();
        return QAccessibleWidget::text(t);
    }
    void setText(QAccessible::Text t, const QString& text) override {
        if (t == QAccessible::Value) {
            Edit()->setText(text);
        } else {
            QAccessibleWidget::setText(t, text);
        }
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The text, as one run with no attributes of its own.
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !Edit()->hasSelectedText()) return;
        *startOffset = Edit()->selectionStart();
        *endOffset = *startOffset + Edit()->selectionLength();
    }
    int selectionCount() const override { return Edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0) Edit()->deselect();
    }
    void setSelection(int, int startOffset, int endOffset) override {
        Edit()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return Edit()->cursorPosition(); }
    void setCursorPosition(int position) override { Edit()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override {
        if (startOffset > endOffset) return {};
        return Shown().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(Shown().size()); }

    // Where the box lays its text when the text fits, as QLineEdit does: the style's room for
    // it less the margins, the text at the box's alignment.
    QRect characterRect(int offset) const override {
        const QString shown = Shown();
        if (offset < 0 || offset >= shown.size()) return {};
        const QFontMetrics metrics(Edit()->font());
        const QRect room = TextRoom();
        const int width = metrics.horizontalAdvance(shown);
        int left = room.left();
        if (width < room.width()) {
            if (Edit()->alignment() & Qt::AlignHCenter) left += (room.width() - width) / 2;
            if (Edit()->alignment() & Qt::AlignRight) left = room.right() - width;
        }
        left += metrics.horizontalAdvance(shown.left(offset));
        const int top = room.top() + (room.height() - metrics.height()) / 2;
        const QRect inBox(left, top, metrics.horizontalAdvance(shown.at(offset)), metrics.height());
        return QRect(Edit()->mapToGlobal(inBox.topLeft()), inBox.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint inBox = Edit()->mapFromGlobal(point);
        if (!Edit()->rect().contains(inBox)) return -1;
        return Edit()->cursorPositionAt(inBox);
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        Edit()->setCursorPosition(endIndex);
        Edit()->setCursorPosition(startIndex);
    }

    void deleteText(int startOffset, int endOffset) override {
        Edit()->setText(Edit()->text().remove(startOffset, endOffset - startOffset));
        Edit()->setCursorPosition(startOffset);
    }
    void insertText(int offset, const QString& text) override {
        Edit()->setText(Edit()->text().insert(offset, text));
        Edit()->setCursorPosition(offset + static_cast<int>(text.size()));
    }
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        Edit()->setText(Edit()->text().replace(startOffset, endOffset - startOffset, text));
        Edit()->setCursorPosition(startOffset + static_cast<int>(text.size()));
    }

private:
    QLineEdit* Edit() const { return static_cast<QLineEdit*>(widget()); }
    // What the box shows: its text, or the marks of a hidden one.
    QString Shown() const { return Edit()->displayText(); }

    QRect TextRoom() const {
        QStyleOptionFrame option;
        option.initFrom(Edit());
        option.lineWidth =
            Edit()->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, Edit());
        constexpr int kSideMargin = 2;  // what QLineEdit keeps clear inside its contents
        const QMargins margins = Edit()->textMargins();
        return Edit()
            ->style()
            ->subElementRect(QStyle::SE_LineEditContents, &option, Edit())
            .adjusted(kSideMargin + margins.left(), margins.top(), -kSideMargin - margins.right(),
                      -margins.bottom());
    }
};

}  // namespace

QAccessibleInterface* AccessibleBox(const QString& className, QObject* object) {
    if (className != QLatin1String(QLineEdit::staticMetaObject.className())) return nullptr;
    auto* box = qobject_cast<QLineEdit*>(object);
    return box ? new Box(box) : nullptr;
}
