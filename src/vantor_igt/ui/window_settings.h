// The status window's own settings, in vantor-window.ini beside vantor.ini: the program keeps
// them as the runner last left the window. The file is read and written as vantor.ini is, in
// the form Qt's QSettings wrote it before ("key=value", the system's line ends).
#pragma once

#include "vantor_igt/config/settings_file.h"

namespace vantor {

inline constexpr const char* WINDOW_SETTINGS_FILE = "vantor-window.ini";

// [preview] open: whether "What Vantor sees" is open (read as Qt reads a boolean: anything but
// empty, "0" or "false" in any case; written "true" or "false").
extern const Setting<bool> PREVIEW_OPEN;

extern const SettingsSchema WINDOW_SETTINGS;
// "open=true": as QSettings writes an INI file, with "\r\n" on Windows.
FileStyle window_settings_style();

}  // namespace vantor
