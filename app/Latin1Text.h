#pragma once

#include <QString>

// A text of the window's stored table (Latin-1, or none) as the toolkit takes it.
inline QString latin1(const char* text) {
    return text ? QString::fromLatin1(text) : QString();
}
