#pragma once

#include "LogView.h"
#include "LogViewProbe.h"

#include <QByteArray>
#include <QString>

#include <string_view>

// Appends a line given as text, as the program appends the UTF-8 lines it makes.
inline void appendLine(LogView& log, const QString& line) {
    const QByteArray utf8 = line.toUtf8();
    LogViewProbe(log).appendLineUtf8(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}
