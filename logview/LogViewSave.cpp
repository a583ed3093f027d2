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

void LogView::saveAs() {
    const QString path = QFileDialog::getSaveFileName(this, tr("Save Log As"), QString(),
                                                      tr("Text files (*.txt);;All files (*)"));
    if (path.isEmpty())
        return;
    QString reason;
    if (saveTo(path, &reason))
        return;
    const QString message = tr("Could not save the log to %1: %2").arg(path, reason);
    if (m_messenger) {
        m_messenger(message);
        return;
    }
    QMessageBox::critical(this, QGuiApplication::applicationDisplayName(), message);
}
