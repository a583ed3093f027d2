#pragma once

#include "OptionTable.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <string_view>

// The options of one command line or one script send line, read by the option table into typed
// values: each option by its long name, the last one given counting (as a later --wait overrides
// an earlier one), and the operands in their order. Asking for a name the table does not have
// is a fault of the program: it throws std::logic_error.
class OptionValues {
public:
    // Given at least once (a flag: set).
    bool has(std::string_view name) const;
    // The value as typed; empty when not given.
    QString text(std::string_view name) const;
    // A Milliseconds, Rate, Seconds or Count value as read (Seconds in milliseconds);
    // `fallback` when not given.
    std::int64_t number(std::string_view name, std::int64_t fallback) const;
    // The words that are no options, in order.
    const QStringList& operands() const { return m_operands; }

    // A script's send line, split into words: options of the SendLine rows only, by their long
    // names, "--name VALUE" or "--name=VALUE". Throws Failure::usage for the first word that is
    // none of them ("send: unknown frame option '-x'") or an option without its value.
    static OptionValues ofSendLine(const QStringList& words);

    // Takes `value` (ignored for a flag) for `option`, checked by its kind. Throws Failure::usage
    // for a value its kind refuses.
    void set(const OptionTable::Option& option, const QString& value);
    void addOperand(const QString& operand) { m_operands.append(operand); }

private:
    struct Slot {
        bool given = false;
        QString text;
        std::int64_t number = 0;
    };
    const Slot& slot(std::string_view name) const;
    std::array<Slot, OptionTable::Count> m_slots;
    QStringList m_operands;
};
