// vantor.ini: the program's settings, each declared by the part of the program that owns it (the
// timer links, item tracking, the screenshot hot-key, the capture), gathered here in the order a
// file gets them when it is written anew, and the groups the Settings dialog shows them in.
#pragma once

#include "vantor_igt/config/settings_file.h"

#include <filesystem>
#include <vector>

namespace vantor {

inline constexpr const char* CONFIG_FILE_NAME = "vantor.ini";

// Every setting of vantor.ini, in the file's order.
const SettingsSchema& program_settings();
// The dialog's lines that are no setting.
const std::vector<DialogNote>& program_notes();
// The dialog's groups, in order.
const std::vector<const char*>& program_groups();

// Reads vantor.ini (a missing file gives the defaults). Throws ConfigError.
Settings read_config(const std::filesystem::path& path = CONFIG_FILE_NAME);
// Saves into vantor.ini, keeping the runner's file (see save_settings). Throws ConfigError.
void save_config(const Settings& settings, const std::filesystem::path& path = CONFIG_FILE_NAME);

}  // namespace vantor
