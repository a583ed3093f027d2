#pragma once

#include "FrameEditor.h"
#include "LogRecord.h"

#include <QBasicTimer>
#include <QWidget>

#include <cstdint>
#include <optional>

class BevelPanel;
class InstructionList;
class LogView;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class Shape;
class TSerialPort;

// The front panel's one window: the port row, the six frame fields (shown most significant
// first), the instruction list with its write flag, the argument field, "Send message" and the
// exchange log. The frame's six texts live in the frame fields and, in step with them, in the
// frame model whose rules the handlers run.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // Each control carries its member's name as its object name: that is how anything outside
    // the window finds it.
    TSerialPort* com;
    QPushButton* Button1;
    QLineEdit* portnum;
    QLineEdit* BYTE6;
    QLabel* Label1;
    QLineEdit* BYTE5;
    QLineEdit* BYTE4;
    QLineEdit* BYTE3;
    QLineEdit* BYTE2;
    QLineEdit* BYTE1;
    QLabel* Label2;
    InstructionList* ListBox1;
    Shape* Shape1;
    QPushButton* Button2;
    QCheckBox* writeINST;
    LogView* Log;
    QLabel* Label3;
    BevelPanel* Panel1;
    QLineEdit* numinput;
    Shape* Shape2;
    Shape* Shape3;
    Shape* Shape4;

    void Button1Click(QObject* Sender);
    void ListBox1Click(QObject* Sender);
    void FormClose(QObject* Sender);
    void BYTE1Change(QObject* Sender);
    void FormCreate(QObject* Sender);
    void Button2Click(QObject* Sender);
    void comTriggerAvail(TSerialPort* CP, quint16 Count);
    void numinputChange(QObject* Sender);

    // Tells the log an event of the port, named as its error boxes name it: the saved log with
    // times and as JSON lines then says which rate each exchange ran at.
    void logPortEvent(LogRecord::PortEvent event, std::optional<std::int32_t> rate = {},
                      const QString& why = {});

    FrameEditor m_frame;
    QLineEdit* frameField(FrameEditor::Field field) const;
    // Moves a frame field's text into the model: an edit of the operator, or the model's own
    // write coming back equal.
    void takeText(QLineEdit* field);

    QBasicTimer m_keepSize; // puts the stored size back after a resize by the border
    void createControls();
    void wireHandlers();
};

// The single instance, set when the window is created.
extern TForm1* Form1;
