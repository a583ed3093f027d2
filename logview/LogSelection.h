#pragma once

#include "LogLineText.h"
#include "LogRecordStore.h"

#include <algorithm>

// The log's caret and selection, as offsets into its text. The selection runs from the anchor
// to the active end; the caret is normally at the active end, but an append puts it at the end
// of the text and leaves a selection alone, so the operator can keep reading and copying while
// lines arrive. An append measures nothing: the end is found when someone asks.
class LogSelection {
public:
    explicit LogSelection(const LogRecordStore& store)
        : m_store(store) {}

    qsizetype caret() const {
        settle();
        return m_caret;
    }
    qsizetype start() const {
        settle();
        return std::min(m_anchor, m_active);
    }
    qsizetype end() const {
        settle();
        return std::max(m_anchor, m_active);
    }
    bool empty() const { return start() == end(); }

    // A line was appended: the caret goes to the end, an empty selection with it.
    void followAppend() {
        if (!m_selectionAtEnd && m_anchor == m_active)
            m_selectionAtEnd = true;
        m_caretAtEnd = true;
    }
    // Moves the caret, growing the selection from where the caret stood when `extend`.
    void moveCaret(qsizetype position, bool extend);
    // The active end follows a drag; the anchor of the press holds.
    void dragTo(qsizetype position);
    void select(qsizetype anchor, qsizetype caret);
    void selectAll();

    // A word is a run of blanks or a run of non-blanks within one line: a received line's
    // numbers and the gaps between them. Selection and screen readers both go by this.
    static bool wordAround(const LogLineText& line, qsizetype column, qsizetype* from,
                           qsizetype* to);
    static bool isBlank(char16_t c) { return c == u' ' || c == u'\r' || c == u'\n'; }

private:
    void settle() const;
    // Within the text, and never between the two characters of a line break.
    qsizetype clamped(qsizetype position) const {
        return m_store.outOfBreak(std::clamp<qsizetype>(position, 0, m_store.textLength()), -1);
    }

    const LogRecordStore& m_store;
    mutable qsizetype m_caret = 0;
    mutable qsizetype m_anchor = 0;
    mutable qsizetype m_active = 0;
    mutable bool m_caretAtEnd = false;     // m_caret is the end of the text
    mutable bool m_selectionAtEnd = false; // so are m_anchor and m_active
};
