#pragma once

#include <QByteArray>

#include <random>

// Bytes that look like nothing in particular, the same for the same seed: a reordered, lost or
// doubled byte shows as a mismatch at its place.
inline QByteArray pseudoRandomBytes(int size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937 random(seed);
    for (char& byte : bytes)
        byte = char(random());
    return bytes;
}
