/*
 * Looks options up in the shared table by either name and spells them for messages.
 */
#include "OptionTable.h"

const OptionTable::Option* OptionTable::find(const QString& name) {
    // An empty short name is skipped, or an empty `name` would match the first option without one.
    for (const Option& option : options)
        if (name == QLatin1String(option.name) ||
            (*option.shortName && name == QLatin1String(option.shortName)))
            return &option;
    return nullptr;
}

QString OptionTable::spelled(const Option& option) {
    const QString name = QStringLiteral("--") + QLatin1String(option.name);
    if (!*option.shortName)
        return name;
    return QStringLiteral("-%1, %2").arg(QLatin1String(option.shortName), name);
}
