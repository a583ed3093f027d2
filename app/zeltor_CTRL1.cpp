#include "zeltor_CTRL1.h"

#include "BevelPanel.h"
#include "ControlBuilder.h"
#include "ControlTable.h"
#include "ErrorBox.h"
#include "FieldText.h"
#include "FixedBorder.h"
#include "HandlerGuard.h"
#include "InstructionList.h"
#include "Latin1Text.h"
#include "LogView.h"
#include "NoticeBox.h"
#include "ReadBeforeInput.h"
#include "Shape.h"
#include "TPortSelectForm.h"

#include "Exception.h"
#include "FrameSending.h"
#include "RateText.h"
#include "SerialExceptions.h"
#include "TSerialPort.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimerEvent>

#include <cstdio>

TForm1* Form1 = nullptr;

namespace {

const QSize StoredSize(ControlTable::window.width, ControlTable::window.height);

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint) {
    Form1 = this;
    setObjectName(latin1(ControlTable::window.name));
    setWindowTitle(latin1(ControlTable::window.caption));
    // The icon is registered with the program's resources in main.
    setWindowIcon(QIcon(QStringLiteral(":/zeltor_CTRL/icon32.png")));
    QFont font(latin1(ControlTable::window.font));
    font.setPointSize(ControlTable::window.fontPoints);
    // Where the stored face is missing (wine has none), the stand-in is a sans face like it, not
    // the serif the system falls back to by default.
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);

    createControls();
    wireHandlers();

    resize(StoredSize);
    move(ControlTable::window.left, ControlTable::window.top);

    HandlerGuard::run("FormCreate", [this] { FormCreate(this); });
    Button1->setFocus(Qt::OtherFocusReason);
}

TForm1::~TForm1() {
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::createControls() {
    const QHash<QString, QWidget*> made = ControlBuilder::build(this);
    const auto take = [&made](auto*& member, const char* name) {
        member =
            qobject_cast<std::remove_reference_t<decltype(*member)>*>(made.value(latin1(name)));
        Q_ASSERT(member);
    };
    take(Button1, "Button1");
    take(portnum, "portnum");
    take(BYTE6, "BYTE6");
    take(Label1, "Label1");
    take(BYTE5, "BYTE5");
    take(BYTE4, "BYTE4");
    take(BYTE3, "BYTE3");
    take(BYTE2, "BYTE2");
    take(BYTE1, "BYTE1");
    take(Label2, "Label2");
    take(ListBox1, "ListBox1");
    take(Shape1, "Shape1");
    take(Button2, "Button2");
    take(writeINST, "writeINST");
    take(Log, "Log");
    take(Label3, "Label3");
    take(Panel1, "Panel1");
    take(numinput, "numinput");
    take(Shape2, "Shape2");
    take(Shape3, "Shape3");
    take(Shape4, "Shape4");

    com = new TSerialPort(this);
    com->setObjectName(QStringLiteral("com"));
    com->setBaud(RateText::DefaultRate);
    com->setAutoOpen(false);
    // The log draws a steady stream at most once an interval: received groups handed over at
    // that pace (each still its own line) wake the window a few times a frame, not once a group.
    com->setReceivePacing(LogView::DrawIntervalMs);
    // What was read before an operator's input is logged before what the input logs.
    new ReadBeforeInput(com, this);
    com->setPortPrompt(
        [this](const QList<PortEntry>& ports) { return TPortSelectForm::choosePort(ports, this); });
}

void TForm1::wireHandlers() {
    // The rules write into the frame model; each write that changes a field goes into its control
    // at once, and the control's change event then runs nested, as a field's write does.
    m_frame.setWriteObserver([this](FrameEditor::Field field, const std::string& text) {
        FieldText::write(frameField(field), QString::fromStdString(text));
    });
    guardedConnect(Button1, &QPushButton::clicked, this, "Button1Click",
                   [this] { Button1Click(Button1); });
    // A press that comes by no input event of its own (a screen reader's) still finds what was
    // read before it logged first.
    guardedConnect(Button2, &QPushButton::clicked, this, "Button2Click", [this] {
        com->announceRead();
        Button2Click(Button2);
    });
    guardedConnect(ListBox1, &InstructionList::rowChosen, this, "ListBox1Click",
                   [this] { ListBox1Click(ListBox1); });
    guardedConnect(writeINST, &QCheckBox::clicked, this, "ListBox1Click",
                   [this] { ListBox1Click(writeINST); });
    for (QLineEdit* field : {BYTE1, BYTE2, BYTE3, BYTE4, BYTE5})
        guardedConnect(field, &QLineEdit::textChanged, this, "BYTE1Change",
                       [this, field] { BYTE1Change(field); });
    // BYTE6 has no rule; what the operator types there is what a send takes.
    connect(BYTE6, &QLineEdit::textChanged, this, [this] { takeText(BYTE6); });
    guardedConnect(numinput, &QLineEdit::textChanged, this, "numinputChange",
                   [this] { numinputChange(numinput); });
    guardedConnect(com, &TSerialPort::TriggerAvail, this, "comTriggerAvail",
                   [this](TSerialPort* port, quint16 count) { comTriggerAvail(port, count); });
    // A steady stream's groups come once a drawing interval: the lines they logged are drawn in
    // the same turn of the loop, so that the window wakes once a frame, not for the hand-over
    // and again for its frame.
    connect(com, &TSerialPort::PacedHandOver, Log, &LogView::drawNow);
    // Once, when the log can hold no more; the port and the window go on, bytes are counted.
    connect(Log, &LogView::logFull, this, [this] {
        ErrorBox::show(QStringLiteral("The log is full: it holds %1 lines in %2 MB; what comes "
                                      "after is counted but not logged.")
                           .arg(Log->lineCount())
                           .arg(double(Log->heldBytes()) / 1e6, 0, 'f', 1));
    });
    Log->setMessenger([](const QString& message) { ErrorBox::show(message); });
    // The port has closed itself already; the operator must learn why it stopped answering.
    connect(com, &TSerialPort::PortLost, this, [this](const QString& message) {
        logPortEvent(LogRecord::PortEvent::Lost, {}, message);
        ErrorBox::show(message);
    });
    // The rate each exchange ran at: a change is told once the line has taken its rate.
    connect(com, &TSerialPort::RateApplied, this,
            [this](qint32 rate) { logPortEvent(LogRecord::PortEvent::RateChanged, rate); });
    // A rate change ends after "Open Port" has returned; a refusal then still reaches the
    // operator in the box a refusal at once would have raised.
    connect(com, &TSerialPort::RateRefused, this, [this](const QString& message) {
        logPortEvent(LogRecord::PortEvent::Refused, com->Baud(), message);
        ErrorBox::show(message);
    });
}

void TForm1::closeEvent(QCloseEvent* event) {
    // A failing close handler abandons the close: the window stays open and working.
    if (!HandlerGuard::run("FormClose", [this] { FormClose(this); }))
        event->ignore();
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FixedBorder::apply(this, true);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Window managers may still resize by the border (or by keys). Out of the maximised state
    // the stored size comes back; the check waits a moment, since a window manager may report
    // the new size before the new state when it maximises.
    if (event->size() != StoredSize)
        m_keepSize.start(150, this);
}

void TForm1::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_keepSize.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    m_keepSize.stop();
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        resize(StoredSize);
}

// Frame editor rules ---------------------------------------------------------------------------
// The rules are the frame model's; the handlers move texts between the controls and the model.

QLineEdit* TForm1::frameField(FrameEditor::Field field) const {
    QLineEdit* const fields[CommandFrame::Size] = {BYTE1, BYTE2, BYTE3, BYTE4, BYTE5, BYTE6};
    return fields[field];
}

void TForm1::takeText(QLineEdit* field) {
    for (std::size_t i = 0; i < CommandFrame::Size; ++i)
        if (frameField(FrameEditor::Field(i)) == field)
            m_frame.edit(FrameEditor::Field(i), field->text().toStdString());
}

void TForm1::BYTE1Change(QObject* Sender) {
    // A text the model wrote itself comes back here equal, and runs nothing again.
    takeText(qobject_cast<QLineEdit*>(Sender));
}

void TForm1::ListBox1Click(QObject*) {
    m_frame.instructionRule(ListBox1->selectedRow(), writeINST->isChecked());
}

void TForm1::numinputChange(QObject*) {
    m_frame.argumentRule(numinput->text().toStdString());
}

void TForm1::FormCreate(QObject*) {
    ListBox1->selectRow(0);
}

// Port control ---------------------------------------------------------------------------------

void TForm1::Button1Click(QObject*) {
    using Event = LogRecord::PortEvent;
    const std::int32_t rate = FieldText::rate(portnum);
    const bool open = com->Open();
    try {
        com->setBaud(rate);
    } catch (const Exception& e) {
        if (open)
            logPortEvent(Event::Refused, rate, QString::fromStdString(e.message()));
        throw;
    }
    if (open)
        return; // the change runs on its own; the log tells its rate once the line has it
    try {
        com->setOpen(true);
    } catch (const EAlreadyOpen& e) {
        const QString notice = QStringLiteral("Com port already open!");
        logPortEvent(Event::Refused, {},
                     e.holder().empty() ? notice
                                        : notice + ' ' + QString::fromStdString(e.holder()));
        // The notice keeps its words; who holds the port goes to the terminal that started us.
        if (!e.holder().empty())
            std::fprintf(stderr, "%s\n", e.holder().c_str());
        NoticeBox::show(notice);
        close();
        return;
    } catch (const Exception& e) {
        logPortEvent(Event::Refused, {}, QString::fromStdString(e.message()));
        throw;
    }
    if (com->Open()) {
        // The rate the line runs at, as the device tells it.
        const qint32 running = com->LineRate();
        logPortEvent(Event::Opened, running > 0 ? running : com->Baud());
    }
}

void TForm1::FormClose(QObject*) {
    if (com->Open()) {
        com->setOpen(false);
        logPortEvent(LogRecord::PortEvent::Closed);
    }
}

void TForm1::logPortEvent(LogRecord::PortEvent event, std::optional<std::int32_t> rate,
                          const QString& why) {
    // Before a port is chosen (the prompt declined) there is no port to tell of.
    if (com->ComNumber() == 0)
        return;
    const PortDirectory& ports = com->portDirectory();
    Log->appendPortEvent(event, PortDirectory::comLabel(com->ComNumber()),
                         ports.devicePath(com->ComNumber()), rate, why);
}

// Message exchange -----------------------------------------------------------------------------

void TForm1::Button2Click(QObject*) {
    if (FrameSending::queueWhole(*com, m_frame.texts().bytes()))
        Log->appendSent(m_frame.texts().views());
}

void TForm1::comTriggerAvail(TSerialPort*, quint16 Count) {
    if (com->state() == TSerialPort::State::Closing)
        return; // the bytes were discarded by the close; logging zeros would lie
    // Exactly Count bytes go straight into the log's store, in one copy; their text is made only
    // when shown.
    LogView::ReceivedGroup line(*Log, Count, com->ReadTime());
    com->ReceiveBytes(line.bytes(), Count);
    line.commit();
}
