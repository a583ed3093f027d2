#pragma once

#include "LogLineText.h"

#include <QFont>
#include <QHash>
#include <QRawFont>

#include <array>

class QGlyphRun;

// Character widths of the log's font, and the glyphs that draw a row. Widths of
// the 8-bit characters come from a table made once per font, in 1/64 pixel, so wrapping a line
// costs one look-up and one integer add per character; other characters are measured once and
// remembered. Rows are drawn as glyphs placed at these same widths, so what is drawn, wrapped,
// selected and hit by the mouse always agree.
class LogViewMetrics {
public:
    void setFont(const QFont& font);
    const QFont& font() const { return m_font; }
    int rowHeight() const { return m_rowHeight; }
    int ascent() const { return m_ascent; }
    qreal blankWidth() const { return m_latin1[' '] / 64.0; }

    // Width of the character at `i`; a surrogate pair counts whole on its first half.
    qreal advance(const LogLineText& t, qsizetype i) const { return fixedAdvance(t, i) / 64.0; }
    // Sum of the widths of characters [from, to).
    qreal width(const LogLineText& t, qsizetype from, qsizetype to) const;
    // The character boundary in [from, to] nearest to `x`, measured from `from`.
    qsizetype offsetAt(const LogLineText& t, qsizetype from, qsizetype to, qreal x) const;
    // Glyphs for characters [from, to), placed from x = 0; false when the font lacks one of them
    // and the piece has to be drawn as text, with the font's fallbacks.
    bool glyphRun(const LogLineText& t, qsizetype from, qsizetype to, QGlyphRun* run) const;

    // The same widths in 1/64 pixel, for wrapping at integer cost.
    int fixedAdvance(const LogLineText& t, qsizetype i) const;
    int fixedWidth(const LogLineText& t, qsizetype from, qsizetype to) const;
    const std::array<int, 256>& latin1Advances() const { return m_latin1; }

private:
    int wideAdvance(const LogLineText& t, qsizetype i) const;

    QFont m_font;
    QRawFont m_rawFont;
    std::array<int, 256> m_latin1{};
    std::array<quint32, 256> m_glyphs{};
    mutable QHash<char32_t, int> m_wide;
    int m_rowHeight = 1;
    int m_ascent = 0;
};
