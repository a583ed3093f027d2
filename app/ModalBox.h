#pragma once

#include <QMessageBox>
#include <QString>

// The window's message boxes: titled with the application title, plain text, one OK that Enter,
// Esc and the close button all take, modal for the whole program. Returns once the operator has
// dismissed it; events such as serial notifications go on being handled meanwhile.
namespace ModalBox {

void show(QMessageBox::Icon icon, const QString& objectName, const QString& text);

} // namespace ModalBox
