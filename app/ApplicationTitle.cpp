#include "ApplicationTitle.h"

#include <QCoreApplication>
#include <QFileInfo>

QString ApplicationTitle::fromExecutablePath(const QString& path) {
    QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

// The name the program was started by (its first argument), not the file it runs from: a link
// or a copy under another name is how a site names its panel.
QString ApplicationTitle::current() {
    static const QString title = [] {
        const QString started = QCoreApplication::arguments().value(0);
        return fromExecutablePath(started.isEmpty() ? QCoreApplication::applicationFilePath()
                                                    : started);
    }();
    return title;
}
