#pragma once

#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// Bytes as scripts and replies files write them: 0..255, decimal or hexadecimal ("$80", "0x80").
namespace ByteList {

std::optional<std::uint8_t> byte(const QString& text);
// "128 0 0 0 0 128", as the log shows bytes.
QString text(const std::vector<std::uint8_t>& bytes);
// The same for a message: past the first `most` bytes only their count, "... 1,999,980 more".
QString shortText(const std::vector<std::uint8_t>& bytes, std::size_t most = 20);

} // namespace ByteList
