/*
 * Settles the path and format of a save, then guards against overwriting: the Target from of()
 * goes to mayWrite() together with the path as typed, and comparing the two shows whether a suffix
 * was added.
 */
#include "SaveType.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <iterator>

namespace {

struct Type {
    // Without the dot, as QFileInfo::suffix() returns it.
    const char* suffix;
    LogFormat::Format format;
};

// In the order of LogSaveAs::types().
constexpr Type Types[] = {{"txt", LogFormat::Format::Shown},
                          {"log", LogFormat::Format::Timed},
                          {"jsonl", LogFormat::Format::Json}};

} // namespace

SaveType::Target SaveType::of(const QString& path, int chosen) {
    // An index outside the table, such as -1 or 3, falls back to entry 0.
    const Type& type = Types[chosen >= 0 && chosen < int(std::size(Types)) ? chosen : 0];
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.isEmpty())
        return {path + QLatin1Char('.') + QLatin1String(type.suffix), type.format};
    // "run.LOG" with chosen 0 matches "log" here: Timed, path unchanged.
    for (const Type& named : Types)
        if (suffix.compare(QLatin1String(named.suffix), Qt::CaseInsensitive) == 0)
            return {path, named.format};
    return {path, type.format};
}

bool SaveType::mayWrite(QWidget* parent, const Target& target, const QString& typed) {
    const QFileInfo file(target.path);
    // exists() follows links, so a dangling one is caught only by isSymLink().
    if (target.path == typed || !(file.exists() || file.isSymLink()))
        return true;
    const QString question =
        QCoreApplication::translate("LogView", "%1 already exists.\nDo you want to replace it?")
            .arg(file.fileName());
    return QMessageBox::warning(parent, QCoreApplication::translate("LogView", "Save Log As"),
                                question, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
}
