#pragma once

#include <QString>

// One line's characters as the view measures and draws them, without its break: 8-bit
// characters, or the line as text when it holds characters beyond Latin-1.
struct LogLineText {
    const char* latin1 = nullptr; // valid when `wide` is null
    const QString* wide = nullptr;
    qsizetype length = 0;
    char16_t at(qsizetype i) const { return wide ? wide->at(i).unicode() : uchar(latin1[i]); }
};
