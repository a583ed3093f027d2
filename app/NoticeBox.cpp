/*
 * Shows a notice through ModalBox, without an icon.
 */
#include "NoticeBox.h"

#include "ModalBox.h"

void NoticeBox::show(const QString& text) {
    ModalBox::show(QMessageBox::NoIcon, QStringLiteral("NoticeBox"), text);
}
