#include "StableNames.h"

// A COM port keeps its number while its adapter is plugged in again: the number is the stable
// name, and there is no other.
QList<QStringList> StableNames::of(const QStringList& devicePaths) {
    QList<QStringList> names;
    for (qsizetype i = 0; i < devicePaths.size(); ++i)
        names.append(QStringList());
    return names;
}
