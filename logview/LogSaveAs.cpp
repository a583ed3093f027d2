#include "LogSaveAs.h"

#include "ReplacingFile.h"
#include "SaveType.h"

#include <QFileDialog>
#include <QProcess>
#include <QSettings>

#include <new>

namespace {

// Qt's file dialog keeps its last folder, a history and its looks in the user's QtProject
// settings and reads them at the next run. This program keeps no settings: the dialog is given
// a place where nothing can be read or made (a device, not a folder), once, before it is first
// shown.
void keepNoToolkitSettings() {
    static const bool done = [] {
        const QString nowhere = QProcess::nullDevice();
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
                QSettings::setPath(format, scope, nowhere);
        QSettings::setDefaultFormat(QSettings::IniFormat); // Windows: no registry either
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace

QStringList LogSaveAs::types() {
    return {tr("Log as shown (*.txt)"), tr("Log with times (*.log)"), tr("JSON lines (*.jsonl)")};
}

// Made from the records piece by piece, so a log of gigabytes needs no second copy in memory and
// a full log (memory exhausted) still saves.
bool LogSaveAs::saveTo(const LogRecordStore& store, const QString& path, QString* reason,
                       LogFormat::Format format) {
    ReplacingFile file(path);
    try {
        if (!file.open()) {
            *reason = file.errorString();
            return false;
        }
        const bool written = store.writeUtf8(
            [&file](const char* data, std::size_t size) { return file.write(data, size); }, format);
        if (!written || !file.commit()) {
            *reason = file.errorString();
            return false;
        }
    } catch (const std::bad_alloc&) {
        *reason = tr("there is not enough memory");
        return false;
    }
    return true;
}

void LogSaveAs::ask(QWidget* parent, const LogRecordStore& store,
                    const std::function<void(const QString&)>& tell) {
    keepNoToolkitSettings();
    // Every run starts in the folder the program was started in; within a run the dialog
    // remembers where it last was. The file's type is the one its suffix names, else the
    // dialog's: the log as shown (the default), with a time before each line, or one JSON
    // record a line.
    const QStringList offered = types();
    QString type = offered[0];
    const QString path = QFileDialog::getSaveFileName(parent, tr("Save Log As"), QString(),
                                                      offered.join(QStringLiteral(";;")), &type);
    if (path.isEmpty())
        return;
    const SaveType::Target target = SaveType::of(path, int(offered.indexOf(type)));
    if (!SaveType::mayWrite(parent, target, path))
        return;
    QString reason;
    if (saveTo(store, target.path, &reason, target.format))
        return;
    tell(tr("Could not save the log to %1: %2").arg(target.path, reason));
}
