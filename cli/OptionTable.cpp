#include "OptionTable.h"

#include <unordered_map>

unsigned OptionTable::commandBit(std::string_view name) {
    for (std::size_t i = 0; i < std::size(commandNames); ++i)
        if (name == commandNames[i])
            return 1u << i;
    return 0;
}

namespace {

// Every long and short name, to its row: a script's send lines and the commands look options up
// by name once a frame or a value, which a walk through the whole table would make the larger
// part of composing a frame.
const std::unordered_map<std::string_view, const OptionTable::Option*>& byName() {
    static const auto names = [] {
        std::unordered_map<std::string_view, const OptionTable::Option*> map;
        for (const OptionTable::Option& option : OptionTable::options) {
            map.emplace(option.name, &option);
            if (*option.shortName)
                map.emplace(option.shortName, &option);
        }
        return map;
    }();
    return names;
}

} // namespace

const OptionTable::Option* OptionTable::find(std::string_view name) {
    const auto found = byName().find(name);
    return found == byName().end() ? nullptr : found->second;
}

const OptionTable::Option* OptionTable::find(QStringView name) {
    // The names are ASCII: a name with any other character is none of them.
    char ascii[32];
    if (std::size_t(name.size()) > sizeof ascii)
        return nullptr;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i].unicode() >= 0x80)
            return nullptr;
        ascii[i] = char(name[i].unicode());
    }
    return find(std::string_view(ascii, std::size_t(name.size())));
}

const OptionTable::Option* OptionTable::find(const QString& name) {
    return find(QStringView(name));
}

QString OptionTable::spelled(const Option& option) {
    const QString name = QStringLiteral("--") + QLatin1String(option.name);
    if (!*option.shortName)
        return name;
    return QStringLiteral("-%1, %2").arg(QLatin1String(option.shortName), name);
}
