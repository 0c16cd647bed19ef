#include "support/settings_text.h"

#include "vantor_igt/timer/web_origin.h"

#include <stdexcept>
#include <string_view>

namespace vantor::testing {

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The line "key = value", once it is sure to read back as `value`.
std::string line(std::string_view section, std::string_view key, std::string_view value) {
    const auto refuse = [&](const char* why) {
        return std::invalid_argument("the setting [" + std::string(section) + "] " + std::string(key) +
                                     " cannot be written: its value " + why);
    };
    if (value.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos) {
        throw refuse("holds a line break or a NUL byte");
    }
    if (!value.empty() && (is_space(value.front()) || is_space(value.back()))) {
        throw refuse("begins or ends with white space");
    }
    for (std::size_t i = 1; i < value.size(); ++i) {
        if (value[i] == ';' && is_space(value[i - 1])) {
            throw refuse("has a ';' after white space, which would start a comment");
        }
    }
    std::string text(key);
    // After "= " a leading ";" would start a comment; right after the "=" it is text.
    text += value.starts_with(';') ? " =" : " = ";
    text += value;
    text += '\n';
    return text;
}

}  // namespace

std::string settings_text(const Config& config) {
    if (config.livesplit_one_port < 1 || config.livesplit_one_port > 65535) {
        throw std::invalid_argument("the setting [livesplit_one] port cannot be written: it is not from 1 to 65535");
    }
    std::string text = "[livesplit]\n";
    text += line("livesplit", "enabled", config.livesplit_enabled ? "1" : "0");
    text += "\n[vantor]\n";
    text += line("vantor", "api_url", config.api_url);
    if (config.api_key) text += line("vantor", "api_key", *config.api_key);
    text += "\n[livesplit_one]\n";
    text += line("livesplit_one", "enabled", config.livesplit_one_enabled ? "1" : "0");
    text += line("livesplit_one", "port", std::to_string(config.livesplit_one_port));
    if (!config.livesplit_one_origins.empty()) {
        std::string origins;
        for (const std::string& origin : config.livesplit_one_origins) {
            if (origin != ANY_ORIGIN && browser_origin(origin) != origin) {
                throw std::invalid_argument(
                    "the setting [livesplit_one] origins cannot be written: an origin is not as a browser sends it");
            }
            origins += (origins.empty() ? "" : " ") + origin;
        }
        text += line("livesplit_one", "origins", origins);
    }
    text += "\n[debug]\n";
    if (config.screenshot_hotkey) text += line("debug", "screenshot_hotkey", *config.screenshot_hotkey);
    text += line("debug", "screenshot_dir", config.screenshot_dir);
    text += "\n[capture]\n";
    text += line("capture", "replay_image", config.replay_image);
    return text;
}

}  // namespace vantor::testing
