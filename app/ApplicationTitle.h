#pragma once

#include <QString>

// The program's name towards the desktop and the title of its message boxes, derived once at
// start from the name the program was started by.
namespace ApplicationTitle {

// File name without directory, cut before its first ".", every character after the first in
// lower case: "MYAPP.EXE" -> "Myapp", "Panel.Tool.exe" -> "Panel".
QString fromExecutablePath(const QString& path);

// The title of this run (derived on first use from the last part of the path the program was
// run as, so a link Panel.Tool.exe gives "Panel").
QString current();

} // namespace ApplicationTitle
