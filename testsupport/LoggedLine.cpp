/*
 * Makes a received line from bytes through LogLine, and reads a line back by its prefix. The
 * record starts as Other with the whole text in it; the sent prefix alone makes it Sent, while
 * Received also needs every value to pass byteValue(). A line that fails keeps its text and gives
 * no bytes.
 */
#include "LoggedLine.h"

#include "LogLine.h"

namespace LoggedLine {

namespace {

// A byte as the log spells it, or -1.
int byteValue(std::string_view digits) {
    // At most three digits, so the sum below cannot pass 999; "0" is taken, "00" and "07" are not.
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0'))
        return -1;
    int value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value <= 255 ? value : -1;
}

} // namespace

std::string received(const std::uint8_t* bytes, std::size_t count) {
    std::string line;
    LogLine::appendReceived(line, bytes, count);
    return line;
}

Record parse(std::string_view line) {
    using LogLine::ReceivedPrefix;
    using LogLine::SentPrefix;
    Record record;
    record.text = std::string(line);
    if (line.substr(0, SentPrefix.size()) == SentPrefix) {
        record.kind = Record::Kind::Sent;
        std::string_view rest = line.substr(SentPrefix.size());
        std::vector<std::string> fields;
        for (;;) {
            const std::size_t blank = rest.find(' ');
            // Without a further blank this takes the whole rest, so the last field is added before
            // the loop ends; two blanks in a row give an empty field.
            fields.emplace_back(rest.substr(0, blank));
            if (blank == std::string_view::npos)
                break;
            rest.remove_prefix(blank + 1);
        }
        if (fields.size() == 6)
            record.fields = std::move(fields);
        return record;
    }
    if (line.substr(0, ReceivedPrefix.size()) == ReceivedPrefix) {
        std::string_view rest = line.substr(ReceivedPrefix.size());
        // Gathered apart from the record: "7 300 " stops at 300, and the 7 already read must not
        // show in it.
        std::vector<std::uint8_t> bytes;
        while (!rest.empty()) {
            const std::size_t blank = rest.find(' ');
            if (blank == std::string_view::npos)
                return record; // a value must be followed by its blank
            const int value = byteValue(rest.substr(0, blank));
            if (value < 0)
                return record;
            bytes.push_back(std::uint8_t(value));
            rest.remove_prefix(blank + 1);
        }
        record.kind = Record::Kind::Received;
        record.bytes = std::move(bytes);
    }
    return record;
}

} // namespace LoggedLine
