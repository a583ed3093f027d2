#include "TPortSelectForm.h"

#include "ControlTable.h"
#include "Exception.h"
#include "FixedBorder.h"
#include "ScreenCentre.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int ClientWidth = 220;
constexpr int ClientHeight = 131;

QString toolTipFor(const PortEntry& port) {
    QStringList lines{port.devicePath};
    if (!port.description.isEmpty())
        lines.append(port.description);
    if (!port.manufacturer.isEmpty())
        lines.append(port.manufacturer);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

TPortSelectForm::TPortSelectForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(tr("Select Port"));
    setModal(true);
    // The stored font, as the main window's: a window does not take its parent's font.
    QFont font(QString::fromLatin1(ControlTable::window.font));
    font.setPointSize(ControlTable::window.fontPoints);
    // Where the stored face is missing (wine has none), the stand-in is a sans face like it, not
    // the serif the system falls back to by default.
    font.setStyleHint(QFont::SansSerif);
    setFont(font);

    auto* notice = new QFrame(this);
    notice->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto* noticeLayout = new QVBoxLayout(notice);
    notice->setLineWidth(1);
    // Narrow margins: the notice's longer line takes nearly the stored width at the stored font.
    noticeLayout->setContentsMargins(1, 3, 1, 3);
    noticeLayout->setSpacing(0);
    noticeLayout->addWidget(new QLabel(tr("The configured serial port is not valid."), notice));
    noticeLayout->addWidget(new QLabel(tr("Please choose another port."), notice));

    m_ports = new QComboBox(this);
    m_ports->setObjectName(QStringLiteral("PortsComboBox"));
    m_ports->setEditable(false);

    auto* ok = new QPushButton(tr("OK"), this);
    ok->setObjectName(QStringLiteral("OkBtn"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("AbortBtn"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addStretch();
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 6, 3, 6);
    layout->addWidget(notice);
    layout->addWidget(m_ports);
    layout->addStretch();
    layout->addLayout(buttons);

    // The stored size, grown where the desktop's font needs more room for the texts.
    setFixedSize(QSize(ClientWidth, ClientHeight).expandedTo(sizeHint()));
    ScreenCentre::place(this);
}

void TPortSelectForm::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // A manager may minimise it anyway (a key, a task bar): the window it blocks would stay
    // on screen, taking no input, with nothing to answer. It comes back at once.
    if (event->type() == QEvent::WindowStateChange && isVisible() &&
        (windowState() & Qt::WindowMinimized))
        QMetaObject::invokeMethod(
            this, [this] { setWindowState(windowState() & ~Qt::WindowMinimized); },
            Qt::QueuedConnection);
}

void TPortSelectForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FixedBorder::apply(this, false);
}

void TPortSelectForm::setPorts(const QList<PortEntry>& ports) {
    m_ports->clear();
    for (const PortEntry& port : ports) {
        m_ports->addItem(PortDirectory::comLabel(port.number), port.number);
        m_ports->setItemData(m_ports->count() - 1, toolTipFor(port), Qt::ToolTipRole);
    }
    m_ports->setCurrentIndex(ports.isEmpty() ? -1 : 0);
}

quint16 TPortSelectForm::chosenNumber() const {
    // The number travels as the entry's data, never re-read from the shown text. Only an empty
    // list has no data, and then the shown text, empty, is what fails to convert.
    const QVariant number = m_ports->currentData();
    if (!number.isValid())
        throw EConvertError::notAnInteger(m_ports->currentText().mid(3).toStdString());
    return static_cast<quint16>(number.toUInt());
}

std::optional<quint16> TPortSelectForm::choosePort(const QList<PortEntry>& ports, QWidget* parent) {
    TPortSelectForm form(parent);
    form.setPorts(ports);
    if (form.exec() != QDialog::Accepted)
        return std::nullopt;
    return form.chosenNumber();
}
