/*
 * Translates a key event into a caret motion by walking a fixed table that pairs each motion with
 * a moving and a selecting key sequence. QKeyEvent::matches compares against the platform's
 * bindings, so no key codes stand here. The first matching row ends the search, and the outputs
 * are written only then, so a caller must test the result before reading them.
 */
#include "LogKeyMap.h"

#include <QKeyEvent>
#include <QKeySequence>

// Only reading keys are served: caret moves, selection, copy. Typing, pasting, cutting and
// deleting are ignored and passed on, and Tab is left to move the focus.
bool LogKeyMap::motionOf(const QKeyEvent* e, Motion* motion, bool* extend) {
    struct Binding {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey select;
        Motion motion;
    };
    static const Binding bindings[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, Motion::NextChar},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, Motion::PreviousChar},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, Motion::NextWord},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, Motion::PreviousWord},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, Motion::NextRow},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, Motion::PreviousRow},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, Motion::NextPage},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, Motion::PreviousPage},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, Motion::RowStart},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, Motion::RowEnd},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument,
         Motion::TextStart},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, Motion::TextEnd},
    };
    for (const Binding& b : bindings) {
        // Kept as the extend flag: where Shift+Right is bound to SelectNextChar it gives NextChar
        // with extend true, while plain Right matches only the second test and leaves it false.
        const bool select = e->matches(b.select);
        if (select || e->matches(b.move)) {
            *motion = b.motion;
            *extend = select;
            return true;
        }
    }
    return false;
}
