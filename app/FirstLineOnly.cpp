#include "FirstLineOnly.h"

#include <QLineEdit>

#include <algorithm>

namespace {

qsizetype firstBreak(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text.at(i) == u'\n' || text.at(i) == u'\r')
            return i;
    return -1;
}

} // namespace

FirstLineOnly::FirstLineOnly(QLineEdit* field)
    : QValidator(field)
    , m_accepted(field->text()) {
    connect(field, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_accepted = text; });
    field->setValidator(this);
}

QValidator::State FirstLineOnly::validate(QString& input, int& pos) const {
    const qsizetype cut = firstBreak(input);
    if (cut < 0)
        return Acceptable;
    // The text before the change held no break, so the first one was inserted, and the
    // insertion ends at the caret.
    const qsizetype end = std::max<qsizetype>(pos, cut);
    QString kept = input.left(cut) + input.mid(end);
    if (const qsizetype again = firstBreak(kept); again >= 0)
        kept.truncate(again); // a text set whole with several breaks: its first line
    if (kept == m_accepted)
        return Invalid; // nothing came before the break: the field undoes the change
    input = kept;
    pos = int(cut);
    return Acceptable;
}
