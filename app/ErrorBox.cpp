#include "ErrorBox.h"

#include "ApplicationTitle.h"

#include <QApplication>
#include <QMessageBox>

QString ErrorBox::displayText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void ErrorBox::show(const QString& message) {
    QMessageBox box(QMessageBox::Critical, ApplicationTitle::current(), displayText(message),
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}
