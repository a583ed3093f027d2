#include "LogText.h"

#include "LineFacts.h"
#include "LogLine.h"

#include <algorithm>

namespace {

bool isAscii(const std::uint8_t* bytes, std::size_t size) {
    std::uint8_t all = 0;
    for (std::size_t i = 0; i < size; ++i)
        all |= bytes[i];
    return all < 0x80;
}

} // namespace

void LogText::formatLine(int index, Line* out) const {
    out->latin1.clear();
    out->wide.clear();
    out->isWide = false;
    if (index < 0 || index >= m_index.lineCount())
        return;
    const LogBlock& b = *m_blocks[m_index.blockOfRecord(index)];
    const int local = index - b.firstRecord;
    std::size_t n;
    const std::uint8_t* p = b.body(local, &n);
    if (b.received(local)) {
        LogLine::appendReceived(out->latin1, p, n);
    } else if (isAscii(p, n)) {
        out->latin1.assign(reinterpret_cast<const char*>(p), n);
    } else {
        out->wide = QString::fromUtf8(reinterpret_cast<const char*>(p), qsizetype(n));
        out->isWide = true;
    }
}

QString LogText::line(int index) const {
    Line l;
    formatLine(index, &l);
    return l.isWide ? l.wide : QString::fromLatin1(l.latin1.data(), qsizetype(l.latin1.size()));
}

void LogText::appendRecordUtf16(const LogBlock& b, int local, QString* out) const {
    std::size_t n;
    const std::uint8_t* p = b.body(local, &n);
    if (b.received(local)) {
        const qsizetype at = out->size();
        out->resize(at + qsizetype(LogLine::receivedRoom(n)) + LogLineIndex::BreakLength);
        auto* begin = reinterpret_cast<char16_t*>(out->data()) + at;
        char16_t* end = LogLine::writeReceived(begin, p, n);
        *end++ = u'\r';
        *end++ = u'\n';
        out->resize(at + (end - begin));
    } else {
        out->append(QString::fromUtf8(reinterpret_cast<const char*>(p), qsizetype(n)));
        out->append(QStringView(u"\r\n", LogLineIndex::BreakLength));
    }
}

QString LogText::text(qsizetype from, qsizetype to) const {
    const qsizetype length = m_index.textLength();
    from = std::clamp<qsizetype>(from, 0, length);
    to = std::clamp<qsizetype>(to, from, length);
    QString out;
    if (from == to)
        return out;
    out.reserve(to - from + qsizetype(LogLine::receivedRoom(LineFacts::LargestGroup)) + 2);
    int index = m_index.lineAt(from);
    const qsizetype skip = from - m_index.lineStart(index);
    int bi = m_index.blockOfRecord(index);
    while (out.size() < skip + (to - from) && bi < int(m_blocks.size())) {
        const LogBlock& b = *m_blocks[bi];
        for (int local = index - b.firstRecord; local < b.records; ++local, ++index) {
            appendRecordUtf16(b, local, &out);
            if (out.size() >= skip + (to - from))
                break;
        }
        ++bi;
    }
    out.truncate(skip + (to - from));
    if (skip > 0)
        out.remove(0, skip);
    out.squeeze();
    return out;
}
