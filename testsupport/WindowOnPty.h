#pragma once

#include "ModalWatcher.h"
#include "PtyPeer.h"
#include "TPortSelectForm.h"
#include "TSerialPort.h"
#include "zeltor_CTRL1.h"

#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <map>
#include <memory>

// The real window with its port directory mapping COM16 to a pseudo-terminal whose far end the
// test plays, shown and active.
struct WindowOnPty {
    static constexpr quint16 Port = 16;

    WindowOnPty()
        : form(std::make_unique<TForm1>()) {
        mapPort(peer.linkPath());
        form->show();
    }

    void mapPort(const QString& path) {
        form->com->setPortDirectory(
            std::make_shared<MappedPortDirectory>(std::map<quint16, QString>{{Port, path}}));
    }

    // Presses "Open Port" and, if the port prompt comes, takes its first entry with OK.
    void pressOpenPort() { QTest::mouseClick(form->Button1, Qt::LeftButton); }

    PtyPeer peer;
    std::unique_ptr<TForm1> form;
};

// Answers the port prompt: OK on the preselected entry, or Cancel.
inline void answerPrompt(bool ok, QStringList* entries = nullptr, QString* tooltip = nullptr) {
    whenModalShows<TPortSelectForm>([=](QWidget* prompt) {
        auto* combo = prompt->findChild<QComboBox*>(QStringLiteral("PortsComboBox"));
        if (entries && combo)
            for (int i = 0; i < combo->count(); ++i)
                *entries << combo->itemText(i);
        if (tooltip && combo && combo->count() > 0)
            *tooltip = combo->itemData(0, Qt::ToolTipRole).toString();
        auto* button = prompt->findChild<QPushButton*>(ok ? QStringLiteral("OkBtn")
                                                          : QStringLiteral("AbortBtn"));
        QTest::mouseClick(button, Qt::LeftButton);
    });
}

// Dismisses the next message box with OK and hands back its text.
inline void answerMessageBox(QString* text) {
    whenModalShows<QMessageBox>([=](QMessageBox* box) {
        *text = box->text();
        QTest::keyClick(box, Qt::Key_Return);
    });
}
