#pragma once

#include "LogRecordStore.h"

#include <QCoreApplication>
#include <QString>

// The time of each line, shown only when the operator asks by hovering the line (and told to
// screen readers with the caret's line): the log itself stays as it always reads.
class LogLineTip {
    Q_DECLARE_TR_FUNCTIONS(LogView)
public:
    // "received 2026-12-22 09:41:07.412 UTC, 16 bytes", "sent ..., 6 bytes", "logged ...";
    // empty for a line out of the log.
    static QString of(const LogRecordStore& store, int line);
};
