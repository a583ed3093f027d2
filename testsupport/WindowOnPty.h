#pragma once

#include "LogView.h"
#include "ModalWatcher.h"
#include "PtyPeer.h"
#include "TPortSelectForm.h"
#include "TSerialPort.h"
#include "WindowDriver.h"

#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

// The real window with its port directory mapping COM16 to a pseudo-terminal whose far end the
// test plays, shown.
struct WindowOnPty : WindowDriver {
    static constexpr quint16 Port = 16;

    WindowOnPty() {
        mapPort(peer.linkPath());
        window()->show();
    }

    using WindowDriver::mapPort;
    void mapPort(const QString& path) { WindowDriver::mapPort(Port, path); }

    // Presses "Open Port" (the test answers the port prompt if one is to come).
    void pressOpenPort() { press(QStringLiteral("Button1")); }

    PtyPeer peer;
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
