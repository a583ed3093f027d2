#include "FirstLineOnly.h"

#include <QLineEdit>

FirstLineOnly::FirstLineOnly(QLineEdit* field)
    : QValidator(field)
    , m_field(field)
    , m_accepted(field->text()) {
    connect(field, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_accepted = text; });
    field->setValidator(this);
}

QValidator::State FirstLineOnly::validate(QString& input, int& pos) const {
    qsizetype cut = -1;
    for (qsizetype i = 0; i < input.size(); ++i) {
        if (input.at(i) == u'\n' || input.at(i) == u'\r') {
            cut = i;
            break;
        }
    }
    if (cut < 0)
        return Acceptable;
    // The text before the change held no break, so the first one was inserted, and the
    // insertion ends at the caret.
    const qsizetype end = std::max<qsizetype>(pos, cut);
    const QString kept = input.left(cut) + input.mid(end);
    if (kept == m_accepted)
        return Invalid; // nothing came before the break: the field undoes the change
    input = kept;
    pos = int(cut);
    return Acceptable;
}
