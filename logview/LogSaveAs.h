#pragma once

#include "LogFormat.h"
#include "LogRecordStore.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// Save As: the log to a file, as shown (its exact text), with a time before each line, or as
// JSON lines, in UTF-8. It is written to a new file beside the name and renamed over it when
// complete, so a failure never leaves half a file; a link at the name that another user planted
// is refused (ReplacingFile).
class LogSaveAs {
    Q_DECLARE_TR_FUNCTIONS(LogView)
public:
    // The file dialog's types, in the order of LogFormat::Format: as shown (the default), with
    // times, JSON lines.
    static QStringList types();
    // Writes `store` to `path` in `format`. False with the reason.
    static bool saveTo(const LogRecordStore& store, const QString& path, QString* reason,
                       LogFormat::Format format = LogFormat::Format::Shown);
    // Asks where and in which of types() (a dialog over `parent`), then saves; a failure, naming
    // the file, goes to `tell`.
    static void ask(QWidget* parent, const LogRecordStore& store,
                    const std::function<void(const QString&)>& tell);
};
