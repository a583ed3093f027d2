#pragma once

#include <QByteArray>
#include <QList>

// The lines of a text whose every line ends in `lineEnd`: the window's log as shown ends them in
// CR LF, the record formats (the window's and zeltorctl's) in LF. A last line without its end
// counts too.
inline QList<QByteArray> linesOf(const QByteArray& text, const QByteArray& lineEnd = "\n") {
    QList<QByteArray> lines;
    qsizetype from = 0;
    for (qsizetype end; (end = text.indexOf(lineEnd, from)) >= 0; from = end + lineEnd.size())
        lines << text.mid(from, end - from);
    if (from < text.size())
        lines << text.mid(from);
    return lines;
}
