#pragma once

#include <QLineEdit>
#include <QString>

#include <cstdint>

// How the window reads numbers from its edit fields and writes numbers into them.
namespace FieldText {

// The rate the field's text gives (9600 when it is not a whole number).
std::int32_t rate(const QLineEdit* field);

// Sets the field's text only when it differs: an equal text must run no change handler, and a
// different one runs it once, nested, before this returns.
void write(QLineEdit* field, const QString& text);

} // namespace FieldText
