#pragma once

#include <QFileDialog>
#include <QLineEdit>

// Gives an open file dialog `path` and presses its Save button's way. selectFile() alone leaves
// the name field as it was once that field has the focus (a dialog that became active first),
// so the name goes into the field itself as well.
inline void chooseInSaveDialog(QFileDialog* dialog, const QString& path) {
    dialog->selectFile(path);
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(path);
    static_cast<QDialog*>(dialog)->accept();
}
