/*
 * Puts the log behind Qt's accessibility interface, so that assistive tools can read its text and
 * move its caret and selection. installLogViewAccessibility() registers a factory, which Qt calls
 * with an object's class name and which answers with an adapter for a LogView. The adapter keeps
 * no text or selection of its own: it asks the view and its store at the time of the call.
 * Positions are narrowed to int on the way out, and the three queries around an offset share
 * unitAt() for their bounds.
 */
#include "LogViewAccessible.h"

#include "LogView.h"

#include <QAccessibleWidget>
#include <climits>

namespace {

// Offsets for assistive tools are ints; a log beyond that is read up to there.
int clampedOffset(qsizetype position) {
    // A plain cast could turn a large position negative; with the limit, 3000000000 is told as
    // 2147483647.
    return int(std::min<qsizetype>(position, INT_MAX));
}

} // namespace

// A friend of the view: what a screen reader reads and moves is what the operator has.
class LogViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LogViewAccessible(LogView* view)
        : QAccessibleWidget(view, QAccessible::EditableText) {}

    // The log's own description, then the caret's line and its time (what hovering the line
    // shows), so a screen reader reaches every line's time by moving the caret.
    QString text(QAccessible::Text t) const override {
        QString said = QAccessibleWidget::text(t);
        if (t != QAccessible::Description || view()->lineCount() == 0)
            return said;
        // Cannot be the -1 of an empty log, which has returned above.
        const int line = view()->caretLine();
        const QString time = LogView::tr("line %1 of %2: %3")
                                 .arg(line + 1)
                                 .arg(view()->lineCount())
                                 .arg(view()->lineToolTip(line));
        return said.isEmpty() ? time : said + QStringLiteral(". ") + time;
    }

    LogView* view() const { return static_cast<LogView*>(widget()); }

    // The role given in the constructor is that of editable text; readOnly tells tools that typing
    // has no effect.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    // The cast to the text base must come before the pointer becomes void*: that base lies at
    // another address in the object than the widget base, and the caller casts back without
    // knowing the class.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // The view has one selection, index 0; another index, or an empty selection, yields 0 to 0.
    void selection(int index, int* start, int* end) const override {
        const bool any = index == 0 && selectionCount() == 1;
        *start = any ? clampedOffset(view()->selectionStart()) : 0;
        *end = any ? clampedOffset(view()->selectionEnd()) : 0;
    }
    int selectionCount() const override {
        return view()->selectionStart() != view()->selectionEnd() ? 1 : 0;
    }
    // With only one selection to hold, adding one replaces what was selected. The caret goes to
    // `end`.
    void addSelection(int start, int end) override { view()->setSelection(start, end); }
    // Collapses the selection onto the caret, which stays where it is.
    void removeSelection(int index) override {
        if (index == 0)
            view()->setSelection(view()->caretPosition(), view()->caretPosition());
    }
    void setSelection(int index, int start, int end) override {
        if (index == 0)
            view()->setSelection(start, end);
    }

    int cursorPosition() const override { return clampedOffset(view()->caretPosition()); }
    void setCursorPosition(int position) override { view()->setSelection(position, position); }
    int characterCount() const override { return clampedOffset(view()->store().textLength()); }
    QString text(int start, int end) const override { return view()->store().text(start, end); }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                         int* end) const override {
        unitAt(offset, type, start, end);
        return text(*start, *end);
    }
    // Finds the unit holding the offset, then the one holding the character just before it. For
    // the text "AB", "CD" in two lines, offset 5 by lines gives 4 to 8, then offset 3 gives 0 to
    // 4.
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                             int* end) const override {
        unitAt(offset, type, start, end);
        if (type == QAccessible::NoBoundary || *start == 0) {
            *start = *end = 0;
            return {};
        }
        unitAt(*start - 1, type, start, end);
        return text(*start, *end);
    }
    // A unit's end is the first offset of the next, so no step is added: by lines, offset 1 gives
    // 0 to 4, and offset 4 then gives 4 to 8.
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                            int* end) const override {
        unitAt(offset, type, start, end);
        if (type == QAccessible::NoBoundary || *end >= characterCount()) {
            *start = *end = characterCount();
            return {};
        }
        unitAt(*end, type, start, end);
        return text(*start, *end);
    }

    // Tools work in screen coordinates, the view in those of its viewport. An empty rectangle
    // stays unmapped, as it stands for no place.
    QRect characterRect(int offset) const override {
        const QRect r = view()->characterRect(offset);
        return r.isEmpty() ? r : QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        return clampedOffset(view()->positionAt(view()->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int start, int) override { view()->ensureVisible(start); }
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }

private:
    // Characters, words (runs of blanks or of non-blanks), or whole lines with their break;
    // sentences and paragraphs are lines too, as the log has nothing finer.
    void unitAt(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const {
        const int count = characterCount();
        // Brings an offset outside the text to its nearer end; `count` itself, after the last
        // character, is allowed.
        offset = std::clamp(offset, 0, count);
        if (type == QAccessible::NoBoundary) {
            *start = 0;
            *end = count;
            return;
        }
        // Starting from either half of a break gives both: in "AB" with its break, offset 3 moves
        // back to 2, and the end moves from 3 on to 4.
        if (type == QAccessible::CharBoundary) {
            // A line break (carriage return, line feed) is one unit.
            *start = clampedOffset(view()->store().outOfBreak(offset, -1));
            *end = std::min(*start + 1, count);
            if (*end < count && view()->store().outOfBreak(*end, 1) != *end)
                ++*end;
            return;
        }
        const int line = view()->store().lineAt(offset);
        const int lineStart = clampedOffset(view()->store().lineStart(line));
        const int lineEnd = clampedOffset(view()->store().lineStart(line + 1));
        if (type != QAccessible::WordBoundary || offset + 1 >= lineEnd) {
            *start = lineStart;
            *end = lineEnd;
            return;
        }
        // wordBounds() works in qsizetype, hence the two locals; they begin at the offset so that
        // they have a value even where there is no word.
        qsizetype from = offset;
        qsizetype to = offset;
        view()->wordBounds(offset, &from, &to);
        *start = clampedOffset(from);
        *end = clampedOffset(to);
    }
};

namespace {

QAccessibleInterface* logViewFactory(const QString& className, QObject* object) {
    // The name is compared before the cast, which is valid only for a LogView. Null leaves the
    // object to Qt's other factories.
    if (className == QLatin1String("LogView") && object && object->isWidgetType())
        return new LogViewAccessible(static_cast<LogView*>(object));
    return nullptr;
}

} // namespace

void installLogViewAccessibility() {
    // A function's static is initialised once, so the factory is registered by the first call and
    // later calls do nothing.
    static const bool installed = [] {
        QAccessible::installFactory(logViewFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
