// Where the program keeps its files (vantor.ini, vantor.json, loads.csv, vantor-window.ini and
// the rest, all named relative to the working directory): the working directory, as tools/run
// and a runner's own folder have it, or, for the program installed from the .deb and started
// from the desktop's menu (in the home directory), the user's configuration directory.
#pragma once

#include "vantor_igt/app/environment.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vantor {

// The folder the .deb installs the program into.
inline constexpr const char* INSTALLED_PROGRAM_DIR = "/usr/bin";

// What the choice depends on, gathered at start.
struct HomeFacts {
    bool settings_in_working_dir = false;  // the working directory holds vantor.ini
    std::filesystem::path executable;      // the running program's real path; empty when unknown
    std::string xdg_config_home;           // XDG_CONFIG_HOME; empty when unset
    std::string home;                      // HOME; empty when unset
};

struct HomeChoice {
    std::filesystem::path dir;  // empty: the working directory
    std::string problem;        // not empty: a directory is needed and none can be named (one line)

    friend bool operator==(const HomeChoice&, const HomeChoice&) = default;
};

// The working directory when it holds vantor.ini or when the program is not the installed one
// (its executable is not in INSTALLED_PROGRAM_DIR); otherwise $XDG_CONFIG_HOME/vantor, or
// $HOME/.config/vantor when XDG_CONFIG_HOME is unset, empty or relative (the XDG base
// directory rules ignore a relative one).
HomeChoice choose_home(const HomeFacts& facts);

// Creates `dir` and each missing folder above it with mode 0700 (folders that exist keep their
// mode) and makes it the working directory. When it cannot, one line saying so.
std::optional<std::string> enter_home(const std::filesystem::path& dir);

// What the program does first: gathers this process's facts, chooses, and enters the directory
// chosen. When it cannot, one line saying so (the program then stops).
std::optional<std::string> settle_home(const Environment& environment);

}  // namespace vantor
