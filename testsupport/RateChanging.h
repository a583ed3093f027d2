#pragma once

#include "RateChange.h"
#include "TSerialPort.h"

#include <QTimer>

#include <algorithm>

// Whether `port` is inside a rate change, from its start until its new rate is applied: the
// port keeps its change as a child of its own.
inline bool changingRate(const TSerialPort& port) {
    const auto* change = port.findChild<const RateChange*>(QString(), Qt::FindDirectChildrenOnly);
    return change && change->inFlight();
}

// Whether anything of `change` can still run: each of its steps runs on a timer of its own, so
// with none of them running nothing of it can happen later, however long one waits.
inline bool changeMayRunLater(const RateChange& change) {
    const QList<QTimer*> timers = change.findChildren<QTimer*>();
    return std::any_of(timers.begin(), timers.end(), [](const QTimer* t) { return t->isActive(); });
}
inline bool changeMayRunLater(const TSerialPort& port) {
    const auto* change = port.findChild<const RateChange*>(QString(), Qt::FindDirectChildrenOnly);
    return change && changeMayRunLater(*change);
}

// The bytes sent during `port`'s rate change that the change holds back: they follow at the new
// rate, and none of them is on the line before.
inline qint64 heldBackByChange(const TSerialPort& port) {
    const auto* change = port.findChild<const RateChange*>(QString(), Qt::FindDirectChildrenOnly);
    return change ? change->heldBack() : 0;
}
