#include "OptionTable.h"

unsigned OptionTable::commandBit(std::string_view name) {
    for (std::size_t i = 0; i < std::size(commandNames); ++i)
        if (name == commandNames[i])
            return 1u << i;
    return 0;
}

const OptionTable::Option* OptionTable::find(const QString& name) {
    for (const Option& option : options)
        if (name == QLatin1String(option.name) ||
            (*option.shortName && name == QLatin1String(option.shortName)))
            return &option;
    return nullptr;
}

const OptionTable::Option* OptionTable::find(std::string_view name) {
    for (const Option& option : options)
        if (name == option.name || (*option.shortName && name == option.shortName))
            return &option;
    return nullptr;
}

QString OptionTable::spelled(const Option& option) {
    const QString name = QStringLiteral("--") + QLatin1String(option.name);
    if (!*option.shortName)
        return name;
    return QStringLiteral("-%1, %2").arg(QLatin1String(option.shortName), name);
}
