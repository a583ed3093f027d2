#pragma once

#include <QString>

// The program's name towards the desktop and the title of its message boxes, derived once at
// start from the executable's file name.
namespace ApplicationTitle {

// File name without directory, cut before its first ".", every character after the first in
// lower case: "MYAPP.EXE" -> "Myapp", "Panel.Tool.exe" -> "Panel".
QString fromExecutablePath(const QString& path);

// The title of this run (derived from the running executable on first use).
QString current();

} // namespace ApplicationTitle
