#pragma once

#include "LogFormat.h"

#include <QString>

class QWidget;

// Which of the log's formats a saved file is written in, and under which name: a name whose
// suffix is one of the formats' (.txt, .log, .jsonl) is written in that format, whatever type
// the dialog shows; a name without a suffix gets the chosen type's. Any other suffix is kept,
// and the chosen type holds.
namespace SaveType {

struct Target {
    QString path;
    LogFormat::Format format;
};

// `chosen` is the position of the dialog's type among LogSaveAs::types(); -1 counts as the
// first, the log as shown.
Target of(const QString& path, int chosen);

// The dialog asked before replacing only the name as typed: a name that gained its suffix and
// is taken is asked about here. True when it may be written.
bool mayWrite(QWidget* parent, const Target& target, const QString& typed);

} // namespace SaveType
