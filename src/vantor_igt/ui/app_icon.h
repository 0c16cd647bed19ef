// The program's icon for its windows: Vantor's stopwatch, the pictures of packaging/icons/
// built into the program (the Windows build links Qt statically, without its SVG support).
#pragma once

#include <QIcon>

namespace vantor {

// The icon at 16, 32, 48 and 256 pixels. Needs a QGuiApplication.
QIcon app_icon();

}  // namespace vantor
