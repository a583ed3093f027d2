/*
 * Passes field text to RateText and writes fields only on a real change.
 */
#include "FieldText.h"

#include "RateText.h"

std::int32_t FieldText::rate(const QLineEdit* field) {
    const QString text = field->text();
    // The view borrows the buffer of `text`, which must stay alive through the call.
    return RateText::rate(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())));
}

void FieldText::write(QLineEdit* field, const QString& text) {
    if (field->text() != text)
        field->setText(text);
}
