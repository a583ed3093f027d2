/*
 * Every operation answers at once with a refusal, an empty value or nothing at all, and none
 * changes any state, so calls may come in any order. Where a refusal can give its reason, a null
 * string pointer skips the text.
 */
#include "PseudoTerminal.h"

// Windows has no pseudo-terminals a COM port could stand for: a device is played only where the
// host has them.

struct PseudoTerminal::Private {};

PseudoTerminal::PseudoTerminal(QObject* parent)
    : QObject(parent) {}

PseudoTerminal::~PseudoTerminal() = default;

bool PseudoTerminal::hostHasThem(QString* whyNot) {
    if (whyNot)
        *whyNot = QStringLiteral("Windows has no pseudo-terminals; connect a null-modem pair of "
                                 "COM ports instead and serve on one of them with --port");
    return false;
}

// Takes both the result and the text from hostHasThem(), so the two cannot disagree; a null
// `error` is handled there.
bool PseudoTerminal::open(QString* error) {
    return hostHasThem(error);
}

bool PseudoTerminal::isOpen() const {
    return false;
}

QString PseudoTerminal::farEndPath() const {
    return {};
}

bool PseudoTerminal::handOver(quint32, quint32, QString* error) {
    if (error)
        *error = QStringLiteral("no pseudo-terminal");
    return false;
}

bool PseudoTerminal::linkAt(const QString&, QString* error) {
    if (error)
        *error = QStringLiteral("no pseudo-terminal");
    return false;
}

QString PseudoTerminal::linkPath() const {
    return {};
}

QByteArray PseudoTerminal::readAll() {
    return {};
}

QByteArray PseudoTerminal::read(qsizetype) {
    return {};
}

// The bytes are dropped, not queued: pendingBytes() is still 0 after a write.
void PseudoTerminal::write(const QByteArray&) {}

qsizetype PseudoTerminal::pendingBytes() const {
    return 0;
}

void PseudoTerminal::setReading(bool) {}

// Empty rather than 0, so a caller must test the result before using a rate.
std::optional<qint32> PseudoTerminal::farEndRate() const {
    return std::nullopt;
}

std::optional<PseudoTerminal::LineSettings> PseudoTerminal::farEndLine() const {
    return std::nullopt;
}

bool PseudoTerminal::watchFlushes() {
    return false;
}

unsigned PseudoTerminal::takeFlushes() {
    return 0;
}
