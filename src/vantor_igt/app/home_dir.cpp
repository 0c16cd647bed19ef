#include "vantor_igt/app/home_dir.h"

#include "vantor_igt/settings/program_settings.h"

#include <system_error>

namespace vantor {

namespace fs = std::filesystem;

HomeChoice choose_home(const HomeFacts& facts) {
    if (facts.settings_in_working_dir || facts.executable.parent_path() != fs::path(INSTALLED_PROGRAM_DIR)) {
        return {};
    }
    const fs::path xdg = facts.xdg_config_home;
    if (xdg.is_absolute()) return {xdg / "vantor", ""};
    if (!facts.home.empty()) return {fs::path(facts.home) / ".config" / "vantor", ""};
    return {{}, "Neither XDG_CONFIG_HOME nor HOME is set: vantor has no folder for its files"};
}

std::optional<std::string> enter_home(const fs::path& dir) {
    std::error_code error;
    fs::path folder;
    for (const fs::path& part : dir) {
        folder /= part;
        if (fs::create_directory(folder, error)) {
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
        }
        if (error) break;
    }
    if (!error) fs::current_path(dir, error);
    if (error) return "Cannot use " + dir.string() + " for vantor's files: " + error.message();
    return std::nullopt;
}

std::optional<std::string> settle_home(const Environment& environment) {
    HomeFacts facts;
    std::error_code error;
    facts.settings_in_working_dir = fs::exists(CONFIG_FILE_NAME, error);
    // Linux names the running program's file here; elsewhere there is nothing, and the
    // program is not the installed one.
    facts.executable = fs::read_symlink("/proc/self/exe", error);
    facts.xdg_config_home = environment.xdg_config_home;
    facts.home = environment.home;
    const HomeChoice choice = choose_home(facts);
    if (!choice.problem.empty()) return choice.problem;
    if (choice.dir.empty()) return std::nullopt;
    return enter_home(choice.dir);
}

}  // namespace vantor
