#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class LogView;
class QLineEdit;
class QPushButton;
class TForm1;
class TSerialPort;

// The real window, driven as an operator drives it: controls are found by their names, buttons
// are pressed and text is typed through input events (so every handler runs through the guard
// as in use), and the log is read back as it stands.
class WindowDriver {
public:
    WindowDriver(); // a new window, not yet shown
    ~WindowDriver();
    WindowDriver(const WindowDriver&) = delete;
    WindowDriver& operator=(const WindowDriver&) = delete;

    QWidget* window() const;
    // Shows the window and waits until it is active; false when it never became so.
    bool showActive();

    // The control of that name; stops the program with a message when there is none, since no
    // test can go on without it.
    template <typename Control = QWidget> Control* control(const QString& name) const {
        auto* found = window()->findChild<Control*>(name);
        if (!found)
            missing(name);
        return found;
    }
    QLineEdit* field(const QString& name) const;
    QPushButton* button(const QString& name) const;
    TSerialPort* port() const;
    LogView* log() const;

    // A mouse click on the middle of the button. Returns when its handler has returned.
    void press(const QString& name);
    // Replaces the field's whole text the operator's way: click into it, select all, delete,
    // then type `text` key by key, each key running the field's change handler.
    void type(const QString& name, const QString& text);
    QString text(const QString& name) const;

    // The port's directory maps `number` to `path` (a pseudo-terminal or its link).
    void mapPort(quint16 number, const QString& path);
    // Chooses `number` as if the prompt had done so earlier, so "Open Port" asks no more.
    void choosePort(quint16 number);
    // Presses "Open Port"; an error box that comes is answered and its text kept in `error`.
    // Returns whether the port is open afterwards.
    bool pressOpenPortAnsweringErrors(QString* error = nullptr);

    // The log's lines without their line breaks.
    QStringList logLines() const;

private:
    [[noreturn]] static void missing(const QString& name);
    std::unique_ptr<TForm1> m_form;
};
