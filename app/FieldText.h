#pragma once

#include <QLineEdit>
#include <QString>

#include <cstdint>

// How the window reads numbers from its edit fields and writes numbers into them.
namespace FieldText {

// The field's text read by the text-to-number rule, `fallback` when it is not a whole number.
std::int32_t number(const QLineEdit* field, std::int32_t fallback);

// Sets the field's text only when it differs: an equal text must run no change handler, and a
// different one runs it once, nested, before this returns.
void write(QLineEdit* field, const QString& text);
void write(QLineEdit* field, std::int32_t value);

} // namespace FieldText
