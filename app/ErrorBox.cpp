/*
 * Punctuates a failure message and shows it through ModalBox with the critical icon.
 */
#include "ErrorBox.h"

#include "ModalBox.h"

QString ErrorBox::displayText(const QString& message) {
    // Emptiness is tested first because back() needs a character. "Error 5" gains a dot, "Stop!"
    // does not.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void ErrorBox::show(const QString& message) {
    ModalBox::show(QMessageBox::Critical, QStringLiteral("ErrorBox"), displayText(message));
}
