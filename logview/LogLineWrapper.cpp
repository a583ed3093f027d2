#include "LogLineWrapper.h"

std::vector<int> LogLineWrapper::wrap(const LogLineText& t, qreal width) const {
    std::vector<int> rows{0};
    const int limit = int(width * 64);
    int x = 0;
    qsizetype rowStart = 0;
    qsizetype afterBlank = 0; // a break opportunity in the current row; rowStart = none yet
    auto breakBefore = [&](qsizetype i) {
        rowStart = afterBlank > rowStart ? afterBlank : i;
        rows.push_back(int(rowStart));
        x = m_metrics.fixedWidth(t, rowStart, i);
    };
    if (!t.wide) {
        // The common case, kept free of calls and of branches that depend on the digits.
        const auto* s = reinterpret_cast<const uchar*>(t.latin1);
        const std::array<int, 256>& advances = m_metrics.latin1Advances();
        for (qsizetype i = 0; i < t.length; ++i) {
            const uchar c = s[i];
            const int a = advances[c];
            if (x + a > limit && c != ' ' && i > rowStart)
                breakBefore(i);
            afterBlank = c == ' ' ? i + 1 : afterBlank;
            x += a;
        }
        return rows;
    }
    for (qsizetype i = 0; i < t.length; ++i) {
        const char16_t c = t.at(i);
        const int a = m_metrics.fixedAdvance(t, i);
        if (x + a > limit && c != u' ' && i > rowStart && a > 0)
            breakBefore(i);
        if (c == u' ')
            afterBlank = i + 1;
        x += a;
    }
    return rows;
}
