#include "FieldText.h"

#include "NumberToText.h"
#include "TextToNumber.h"

std::int32_t FieldText::number(const QLineEdit* field, std::int32_t fallback) {
    const QString text = field->text();
    return TextToNumber(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())),
        fallback);
}

void FieldText::write(QLineEdit* field, const QString& text) {
    if (field->text() != text)
        field->setText(text);
}

void FieldText::write(QLineEdit* field, std::int32_t value) {
    write(field, QString::fromStdString(NumberToText(value)));
}
