/*
 * Measures the log's characters in whole 1/64 pixels and turns those widths into line widths,
 * mouse offsets and placed glyphs. setFont() fills the tables, and until it has run the widths are
 * zero. Lines without wide text read the table directly; the others go through wideAdvance(),
 * which measures on first need and caches the result, even from const calls. Integer sums keep
 * long lines free of rounding drift.
 */
#include "LogViewMetrics.h"

#include <QFontMetricsF>
#include <QGlyphRun>

#include <algorithm>

namespace {
int fixed(qreal pixels) {
    return int(pixels * 64 + 0.5);
}
} // namespace

void LogViewMetrics::setFont(const QFont& font) {
    m_font = font;
    // With kerning, a pair of letters could take more or less room than the sum of its two table
    // entries.
    m_font.setKerning(false);
    const QFontMetricsF fm(m_font);
    QString all(256, Qt::Uninitialized);
    for (int c = 0; c < 256; ++c) {
        m_latin1[c] = fixed(fm.horizontalAdvance(QChar(c)));
        all[c] = QChar(c);
    }
    m_rawFont = QRawFont::fromFont(m_font);
    m_glyphs.fill(0);
    int count = 256;
    // Index 0 makes glyphRun() refuse a character, so a failed look-up zeroes the whole table and
    // rows are drawn as text.
    if (!m_rawFont.isValid() ||
        !m_rawFont.glyphIndexesForChars(all.constData(), 256, m_glyphs.data(), &count) ||
        count != 256)
        m_glyphs.fill(0);
    for (int c = 0; c < 0x20; ++c)
        m_glyphs[c] = 0; // control characters: left to the text engine
    // These widths were measured with the previous font.
    m_wide.clear();
    m_rowHeight = std::max(1, int(fm.lineSpacing() + 0.5));
    m_ascent = int(fm.ascent() + 0.5);
}

int LogViewMetrics::wideAdvance(const LogLineText& t, qsizetype i) const {
    const QChar c = t.wide->at(i);
    if (c.isLowSurrogate() && i > 0 && t.wide->at(i - 1).isHighSurrogate())
        return 0;
    const bool pair = c.isHighSurrogate() && i + 1 < t.length && t.wide->at(i + 1).isLowSurrogate();
    const char32_t code = pair ? QChar::surrogateToUcs4(c, t.wide->at(i + 1)) : c.unicode();
    // Latin-1 characters inside a wide line take the table's width, the same as in a narrow line.
    if (code < 256)
        return m_latin1[code];
    auto it = m_wide.constFind(code);
    if (it == m_wide.constEnd())
        it = m_wide.insert(
            code, fixed(QFontMetricsF(m_font).horizontalAdvance(t.wide->mid(i, pair ? 2 : 1))));
    return *it;
}

int LogViewMetrics::fixedAdvance(const LogLineText& t, qsizetype i) const {
    return t.wide ? wideAdvance(t, i) : m_latin1[uchar(t.latin1[i])];
}

int LogViewMetrics::fixedWidth(const LogLineText& t, qsizetype from, qsizetype to) const {
    int w = 0;
    if (t.wide) {
        for (qsizetype i = from; i < to; ++i)
            w += wideAdvance(t, i);
    } else {
        for (qsizetype i = from; i < to; ++i)
            w += m_latin1[uchar(t.latin1[i])];
    }
    return w;
}

qreal LogViewMetrics::width(const LogLineText& t, qsizetype from, qsizetype to) const {
    return fixedWidth(t, from, to) / 64.0;
}

qsizetype LogViewMetrics::offsetAt(const LogLineText& t, qsizetype from, qsizetype to,
                                   qreal x) const {
    const int target = int(x * 64);
    int left = 0;
    for (qsizetype i = from; i < to; ++i) {
        const int a = fixedAdvance(t, i);
        if (a == 0)
            continue; // second half of a pair: no boundary inside it
        // The middle of a character decides the side: with 7-pixel characters (448 units), x = 10
        // gives 640, past 224 but below 448 + 224, so the result is from + 1.
        if (target < left + a / 2)
            return i;
        left += a;
    }
    return to;
}

bool LogViewMetrics::glyphRun(const LogLineText& t, qsizetype from, qsizetype to,
                              QGlyphRun* run) const {
    if (t.wide)
        return false;
    QList<quint32> glyphs;
    QList<QPointF> positions;
    glyphs.reserve(to - from);
    positions.reserve(to - from);
    int x = 0;
    for (qsizetype i = from; i < to; ++i) {
        const uchar c = uchar(t.latin1[i]);
        if (m_glyphs[c] == 0)
            return false;
        // A blank needs no glyph, only its advance.
        if (c != ' ') {
            glyphs.append(m_glyphs[c]);
            positions.append(QPointF(x / 64.0, 0));
        }
        x += m_latin1[c];
    }
    run->setRawFont(m_rawFont);
    run->setGlyphIndexes(glyphs);
    run->setPositions(positions);
    return true;
}
