/*
 * Builds a message box on the stack, sizes and centres it, then blocks in a nested event loop
 * until it is dismissed.
 */
#include "ModalBox.h"

#include "ApplicationTitle.h"
#include "ScreenCentre.h"

void ModalBox::show(QMessageBox::Icon icon, const QString& objectName, const QString& text) {
    QMessageBox box(icon, ApplicationTitle::current(), text, QMessageBox::Ok);
    box.setObjectName(objectName);
    // Qt's default format guesses, so a text containing tags could be rendered as markup instead
    // of shown literally.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    // Laid out first, so its size is the one shown.
    box.adjustSize();
    ScreenCentre::place(&box);
    box.exec();
}
