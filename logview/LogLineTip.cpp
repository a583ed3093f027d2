/*
 * Words the tip for one line from what the store knows of it, the record's kind choosing the
 * sentence.
 */
#include "LogLineTip.h"

#include "LogTime.h"

QString LogLineTip::of(const LogRecordStore& store, int line) {
    // about() answers a bad index with a default record at time 0, which would read like a real
    // line.
    if (line < 0 || line >= store.lineCount())
        return {};
    const LogRecordStore::About about = store.about(line);
    const QString time = QString::fromStdString(LogTime::readable(about.time));
    const QString bytes = about.bytes == 1 ? tr("1 byte") : tr("%1 bytes").arg(about.bytes);
    switch (about.kind) {
    case LogRecord::Kind::Sent:
        return tr("sent %1, %2").arg(time, bytes);
    case LogRecord::Kind::Received:
        return tr("received %1, %2").arg(time, bytes);
    default:
        return tr("logged %1").arg(time);
    }
}
