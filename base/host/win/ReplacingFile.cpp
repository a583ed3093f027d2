#include "ReplacingFile.h"

#include <QSaveFile>

// Windows: the toolkit's own file, written beside the file and renamed over it. Links there
// take a privilege that ordinary users lack, and no folder is shared the way /tmp is.
struct ReplacingFile::Private {
    QString path;
    QString error;
    std::unique_ptr<QSaveFile> file;

    bool fail(const QString& reason) {
        if (error.isEmpty())
            error = reason;
        if (file)
            file->cancelWriting();
        file.reset();
        return false;
    }
};

ReplacingFile::ReplacingFile(const QString& path)
    : d(new Private{path, {}, {}}) {}

ReplacingFile::~ReplacingFile() {
    if (d->file)
        d->file->cancelWriting();
}

QString ReplacingFile::errorString() const {
    return d->error;
}

bool ReplacingFile::open() {
    d->file.reset(new QSaveFile(d->path));
    return d->file->open(QIODevice::WriteOnly) || d->fail(d->file->errorString());
}

bool ReplacingFile::write(const char* data, std::size_t size) {
    if (d->file && d->file->write(data, qint64(size)) == qint64(size))
        return true;
    return d->fail(d->file ? d->file->errorString() : d->error);
}

bool ReplacingFile::commit() {
    if (d->file && d->file->commit()) {
        d->file.reset();
        return true;
    }
    return d->fail(d->file ? d->file->errorString() : d->error);
}
