/*
 * Moves the caret and selection over the log's text. An append only sets flags, which settle()
 * turns into offsets; every move settles first, or a pending flag would later overwrite the
 * position it sets.
 */
#include "LogSelection.h"

void LogSelection::settle() const {
    if (!m_caretAtEnd && !m_selectionAtEnd)
        return;
    const qsizetype end = m_store.textLength();
    if (m_caretAtEnd)
        m_caret = end;
    if (m_selectionAtEnd)
        m_anchor = m_active = end;
    m_caretAtEnd = m_selectionAtEnd = false;
}

void LogSelection::moveCaret(qsizetype position, bool extend) {
    settle();
    position = clamped(position);
    // With anchor 5 and caret and active end at 9, extending to 12 selects 5 to 12. If an append
    // has since taken the caret to 40, extending to 38 selects 38 to 40 instead.
    if (!extend)
        m_anchor = position;
    else if (m_anchor == m_active || m_caret != m_active)
        m_anchor = m_caret; // a new selection grows from where the caret stood
    m_active = m_caret = position;
}

void LogSelection::dragTo(qsizetype position) {
    settle();
    m_active = m_caret = clamped(position);
}

void LogSelection::select(qsizetype anchor, qsizetype caret) {
    settle();
    m_anchor = clamped(anchor);
    m_active = m_caret = clamped(caret);
}

void LogSelection::selectAll() {
    settle();
    m_anchor = 0;
    m_active = m_caret = m_store.textLength();
}

bool LogSelection::wordAround(const LogLineText& line, qsizetype column, qsizetype* from,
                              qsizetype* to) {
    if (column < 0 || column >= line.length)
        return false;
    // In "12  34", column 2 gives 2 to 4, the gap, and column 4 gives 4 to 6.
    const bool blank = line.at(column) == u' ';
    qsizetype a = column;
    qsizetype b = column;
    while (a > 0 && (line.at(a - 1) == u' ') == blank)
        --a;
    while (b < line.length && (line.at(b) == u' ') == blank)
        ++b;
    *from = a;
    *to = b;
    return true;
}
