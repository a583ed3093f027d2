#pragma once

class QKeyEvent;

// The keys the log serves, as the desktop binds them: caret moves and their selecting forms.
// Typing, pasting, cutting and deleting are none of them, and Tab is left to move the focus.
class LogKeyMap {
public:
    enum class Motion {
        NextChar,
        PreviousChar,
        NextWord,
        PreviousWord,
        NextRow,
        PreviousRow,
        NextPage,
        PreviousPage,
        RowStart,
        RowEnd,
        TextStart,
        TextEnd
    };
    // The motion a key asks for, and whether it extends the selection; false for other keys.
    static bool motionOf(const QKeyEvent* e, Motion* motion, bool* extend);
};
