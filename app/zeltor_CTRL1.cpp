#include "zeltor_CTRL1.h"

#include "AccessibleNames.h"
#include "BevelPanel.h"
#include "ErrorBox.h"
#include "FieldText.h"
#include "FixedBorder.h"
#include "HandlerGuard.h"
#include "InstructionList.h"
#include "LogView.h"
#include "NoticeBox.h"
#include "Shape.h"
#include "TPortSelectForm.h"

#include "CommandFrame.h"
#include "InstructionTable.h"
#include "LogLine.h"
#include "NumberToText.h"
#include "SerialExceptions.h"
#include "TSerialPort.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimerEvent>

#include <array>
#include <limits>

TForm1* Form1 = nullptr;

// The icon lives in this static library; register it before the window asks for it.
static void initResources() {
    Q_INIT_RESOURCE(resources);
}

namespace {

constexpr std::int32_t DefaultRate = 9600;

QLabel* makeLabel(QWidget* parent, const char* name, const char* text, int left, int top) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->move(left, top);
    label->adjustSize();
    return label;
}

Shape* makeShape(QWidget* parent, const char* name, int left, int top) {
    auto* shape = new Shape(parent);
    shape->setObjectName(QString::fromLatin1(name));
    shape->setGeometry(left, top, 9, 57);
    return shape;
}

QLineEdit* makeField(QWidget* parent, const char* name, const char* text, QRect geometry) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    // Fields hold any text of any length; a number is only read from them when needed.
    field->setMaxLength(std::numeric_limits<int>::max());
    field->setText(QString::fromLatin1(text));
    field->setGeometry(geometry);
    return field;
}

QPushButton* makeButton(QWidget* parent, const char* name, const char* text, QRect geometry) {
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    // Enter presses a button only while it has the focus; the window has no default button.
    button->setAutoDefault(true);
    button->setGeometry(geometry);
    return button;
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint) {
    Form1 = this;
    initResources();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("ZELTOR TAV Controller"));
    setWindowIcon(QIcon(QStringLiteral(":/zeltor_CTRL/icon32.png")));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);

    createControls();
    nameControlsForScreenReaders(*this);
    wireHandlers();

    resize(ClientWidth, ClientHeight);
    move(185, 110);

    HandlerGuard::run([this] { FormCreate(this); });
    Button1->setFocus(Qt::OtherFocusReason);
}

TForm1::~TForm1() {
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::createControls() {
    // Creation order is stacking order: the shapes lie beneath the fields, the panel and the
    // list that overlap them, and the tab order follows the same sequence.
    Label1 = makeLabel(this, "Label1", "MSB", 32, 64);
    Label2 = makeLabel(this, "Label2", "LSB", 528, 64);
    Shape1 = makeShape(this, "Shape1", 432, 48);
    Label3 = makeLabel(this, "Label3", "Baud:", 32, 2);
    Shape2 = makeShape(this, "Shape2", 304, 48);
    Shape3 = makeShape(this, "Shape3", 240, 48);
    Shape4 = makeShape(this, "Shape4", 176, 48);
    Button1 = makeButton(this, "Button1", "Open Port", {136, 0, 75, 25});
    portnum = makeField(this, "portnum", "9600", {64, 0, 65, 21});
    BYTE6 = makeField(this, "BYTE6", "128", {8, 32, 89, 21});
    BYTE5 = makeField(this, "BYTE5", "0", {104, 32, 89, 21});
    BYTE4 = makeField(this, "BYTE4", "0", {200, 32, 89, 21});
    BYTE3 = makeField(this, "BYTE3", "0", {296, 32, 89, 21});
    BYTE2 = makeField(this, "BYTE2", "0", {392, 32, 89, 21});
    BYTE1 = makeField(this, "BYTE1", "128", {488, 32, 89, 21});

    ListBox1 = new InstructionList(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    for (int code = 0; code < InstructionTable::Count; ++code) {
        const std::string_view text = InstructionTable::text(code);
        ListBox1->addItem(QString::fromLatin1(text.data(), qsizetype(text.size())));
    }
    ListBox1->setGeometry(344, 104, 225, 201);

    Button2 = makeButton(this, "Button2", "Send message", {8, 104, 97, 41});

    writeINST = new QCheckBox(QStringLiteral("Write INST"), this);
    writeINST->setObjectName(QStringLiteral("writeINST"));
    writeINST->setGeometry(344, 80, 81, 17);

    Log = new LogView(this);
    Log->setObjectName(QStringLiteral("Log"));
    Log->setGeometry(8, 152, 321, 153);

    Panel1 = new BevelPanel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(160, 88, 169, 49);
    numinput = makeField(Panel1, "numinput", "", {0, 0, 137, 21});
    numinput->move(Panel1->contentsRect().topLeft() + QPoint(16, 8));

    com = new TSerialPort(this);
    com->setObjectName(QStringLiteral("com"));
    com->setBaud(DefaultRate);
    com->setAutoOpen(false);
    com->setPortPrompt(
        [this](const QList<PortEntry>& ports) { return TPortSelectForm::choosePort(ports, this); });

    QWidget* const tabSequence[] = {Button1, portnum,  BYTE6,   BYTE5,     BYTE4, BYTE3,   BYTE2,
                                    BYTE1,   ListBox1, Button2, writeINST, Log,   numinput};
    for (std::size_t i = 1; i < std::size(tabSequence); ++i)
        setTabOrder(tabSequence[i - 1], tabSequence[i]);
}

void TForm1::wireHandlers() {
    guardedConnect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    guardedConnect(Button2, &QPushButton::clicked, this, [this] { Button2Click(Button2); });
    guardedConnect(ListBox1, &InstructionList::rowChosen, this,
                   [this] { ListBox1Click(ListBox1); });
    guardedConnect(writeINST, &QCheckBox::clicked, this, [this] { ListBox1Click(writeINST); });
    for (QLineEdit* field : {BYTE1, BYTE2, BYTE3, BYTE4, BYTE5})
        guardedConnect(field, &QLineEdit::textChanged, this, [this, field] { BYTE1Change(field); });
    guardedConnect(numinput, &QLineEdit::textChanged, this, [this] { numinputChange(numinput); });
    guardedConnect(com, &TSerialPort::TriggerAvail, this,
                   [this](TSerialPort* port, quint16 count) { comTriggerAvail(port, count); });
    // Once, when the log can hold no more; the port and the window go on, bytes are counted.
    connect(Log, &LogView::logFull, this, [this] {
        ErrorBox::show(QStringLiteral("The log is full: it holds %1 lines in %2 MB; what comes "
                                      "after is counted but not logged.")
                           .arg(Log->lineCount())
                           .arg(double(Log->heldBytes()) / 1e6, 0, 'f', 1));
    });
    Log->setMessenger([](const QString& message) { ErrorBox::show(message); });
    // The port has closed itself already; the operator must learn why it stopped answering.
    connect(com, &TSerialPort::PortLost, this,
            [](const QString& message) { ErrorBox::show(message); });
}

void TForm1::closeEvent(QCloseEvent* event) {
    // A failing close handler abandons the close: the window stays open and working.
    if (!HandlerGuard::run([this] { FormClose(this); }))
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
    if (event->size() != QSize(ClientWidth, ClientHeight))
        m_keepSize.start(150, this);
}

void TForm1::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_keepSize.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    m_keepSize.stop();
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        resize(ClientWidth, ClientHeight);
}

// Frame editor rules ---------------------------------------------------------------------------

void TForm1::BYTE1Change(QObject*) {
    const std::array<std::int32_t, 5> numbers = {
        FieldText::number(BYTE1, 0), FieldText::number(BYTE2, 0), FieldText::number(BYTE3, 0),
        FieldText::number(BYTE4, 0), FieldText::number(BYTE5, 0)};
    FieldText::write(BYTE6, FrameRules::checksum(numbers));
}

void TForm1::ListBox1Click(QObject* Sender) {
    const int row = ListBox1->selectedRow();
    FieldText::write(BYTE2, FrameRules::instructionByte(row, writeINST->isChecked()));
    BYTE1Change(Sender);
}

void TForm1::numinputChange(QObject*) {
    const auto bytes = FrameRules::argumentBytes(FieldText::number(numinput, 0));
    FieldText::write(BYTE3, bytes[0]);
    FieldText::write(BYTE4, bytes[1]);
    FieldText::write(BYTE5, bytes[2]);
}

void TForm1::FormCreate(QObject*) {
    ListBox1->selectRow(0);
}

// Port control ---------------------------------------------------------------------------------

void TForm1::Button1Click(QObject*) {
    com->setBaud(FieldText::number(portnum, DefaultRate));
    if (com->Open())
        return;
    try {
        com->setOpen(true);
    } catch (const EAlreadyOpen&) {
        NoticeBox::show(QStringLiteral("Com port already open!"));
        close();
    }
}

void TForm1::FormClose(QObject*) {
    if (com->Open())
        com->setOpen(false);
}

// Message exchange -----------------------------------------------------------------------------

void TForm1::Button2Click(QObject*) {
    QLineEdit* const fields[CommandFrame::Size] = {BYTE1, BYTE2, BYTE3, BYTE4, BYTE5, BYTE6};
    // A frame goes whole or not at all: a torn frame desynchronises the device.
    if (com->state() == TSerialPort::State::Open && com->OutFree() < int(CommandFrame::Size))
        throw EOutputBufferTooSmall();
    for (QLineEdit* field : fields)
        com->SendByte(FrameRules::lowByte(FieldText::number(field, 0)));
    if (com->state() != TSerialPort::State::Open)
        return; // closing: the bytes never leave, so the log must not say they did
    std::array<QByteArray, CommandFrame::Size> texts;
    std::array<std::string_view, CommandFrame::Size> views;
    for (std::size_t i = 0; i < CommandFrame::Size; ++i) {
        texts[i] = fields[i]->text().toUtf8();
        views[i] = std::string_view(texts[i].constData(), std::size_t(texts[i].size()));
    }
    Log->appendLineUtf8(LogLine::sent(views));
}

void TForm1::comTriggerAvail(TSerialPort*, quint16 Count) {
    if (com->state() == TSerialPort::State::Closing)
        return; // the bytes were discarded by the close; logging zeros would lie
    // The bytes go straight into the log's store; their text is made only when shown.
    LogView::ReceivedGroup line(*Log, Count);
    std::uint8_t* const bytes = line.bytes();
    for (quint16 i = 0; i < Count; ++i)
        bytes[i] = com->ReceiveByte();
    line.commit();
}
