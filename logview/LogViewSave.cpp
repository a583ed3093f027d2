#include "LogView.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSaveFile>

// Saving the log: its exact text, as UTF-8, made from the records piece by piece, so a log of
// gigabytes needs no second copy in memory. The text goes to a new file beside the target and
// replaces it only once complete: a full disk or a lost mount never leaves half a log.
bool LogView::saveTo(const QString& path, QString* reason, LogFormat::Format format) const {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *reason = file.errorString();
        return false;
    }
    const bool written = m_store.writeUtf8(
        [&file](const char* data, std::size_t size) {
            return file.write(data, qint64(size)) == qint64(size);
        },
        format);
    if (!written) {
        *reason = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *reason = file.errorString();
        return false;
    }
    return true;
}

void LogView::setMessenger(std::function<void(const QString&)> show) {
    m_messenger = std::move(show);
}

QStringList LogView::saveTypes() {
    return {tr("Log as shown (*.txt)"), tr("Log with times (*.log)"), tr("JSON lines (*.jsonl)")};
}

void LogView::saveAs() {
    // The file's type is the dialog's: the log as shown (the default), with a time before each
    // line, or one JSON record a line.
    const QStringList types = saveTypes();
    QString type = types[0];
    const QString path = QFileDialog::getSaveFileName(this, tr("Save Log As"), QString(),
                                                      types.join(QStringLiteral(";;")), &type);
    if (path.isEmpty())
        return;
    const LogFormat::Format formats[] = {LogFormat::Format::Shown, LogFormat::Format::Timed,
                                         LogFormat::Format::Json};
    const LogFormat::Format format = formats[std::max(0, int(types.indexOf(type)))];
    QString reason;
    if (saveTo(path, &reason, format))
        return;
    const QString message = tr("Could not save the log to %1: %2").arg(path, reason);
    if (m_messenger) {
        m_messenger(message);
        return;
    }
    QMessageBox::critical(this, QGuiApplication::applicationDisplayName(), message);
}
