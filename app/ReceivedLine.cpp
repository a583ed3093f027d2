#include "ReceivedLine.h"

#include "NumberToText.h"

#include <array>

namespace {

const std::array<QString, 256>& byteTexts() {
    static const std::array<QString, 256> texts = [] {
        std::array<QString, 256> t;
        for (int value = 0; value < 256; ++value)
            t[std::size_t(value)] = QString::fromStdString(NumberToText(value)) + u' ';
        return t;
    }();
    return texts;
}

const QString prefix = QStringLiteral("MSG Recv: ");

} // namespace

ReceivedLine::ReceivedLine(int expectedBytes) {
    m_text.reserve(prefix.size() + 4 * qsizetype(expectedBytes));
    m_text.append(prefix);
}

void ReceivedLine::add(std::uint8_t value) {
    m_text += byteTexts()[value];
}
