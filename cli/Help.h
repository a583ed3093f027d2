#pragma once

#include <QString>

// The texts of --help: the program's, and each command's (`command` empty for the program's).
// Nothing when `command` is no command.
QString helpText(const QString& command);
