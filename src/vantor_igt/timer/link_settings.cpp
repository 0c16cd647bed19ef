#include "vantor_igt/timer/link_settings.h"

#include "vantor_igt/config/ini_lines.h"
#include "vantor_igt/config/setting_rules.h"
#include "vantor_igt/timer/live_split_one_server.h"
#include "vantor_igt/timer/web_origin.h"

#include <algorithm>

namespace vantor {

namespace {

constexpr const char* TIMER = "Timer";

// A TCP port: 1 to 65535 in decimal digits.
int port_number(std::string_view value) {
    int port = 0;
    const bool digits = !value.empty() && value.size() <= 5 &&
                        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) port = std::stoi(std::string(value));
    if (port < 1 || port > 65535) throw SettingError("has a port that is not a number from 1 to 65535");
    return port;
}

// The origins in a value, each as a browser sends it, or "*".
std::vector<std::string> origin_list(std::string_view value) {
    std::vector<std::string> origins;
    for (std::size_t at = 0; at < value.size();) {
        if (is_ini_space(value[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < value.size() && !is_ini_space(value[end])) ++end;
        const std::string_view word = value.substr(at, end - at);
        at = end;
        if (word == ANY_ORIGIN) {
            origins.emplace_back(ANY_ORIGIN);
        } else if (const auto origin = browser_origin(word)) {
            origins.push_back(*origin);
        } else {
            throw SettingError(
                "has an origin that is not written as scheme://host or scheme://host:port, nor * (origin " +
                std::to_string(origins.size() + 1) + " on the line)");
        }
    }
    return origins;
}

SettingRules<int> port_rules() {
    SettingRules<int> rules;
    rules.read = port_number;
    rules.write = [](const int& port) -> std::optional<std::string> { return std::to_string(port); };
    rules.unwritable = [](const int& port) -> std::optional<std::string> {
        if (port < 1 || port > 65535) return "is not a port from 1 to 65535";
        return std::nullopt;
    };
    return rules;
}

SettingRules<std::vector<std::string>> origins_rules() {
    SettingRules<std::vector<std::string>> rules;
    rules.read = origin_list;
    rules.write = [](const std::vector<std::string>& origins) -> std::optional<std::string> {
        return join_words(origins);
    };
    rules.unwritable = [](const std::vector<std::string>& origins) -> std::optional<std::string> {
        for (const std::string& origin : origins) {
            if (origin != ANY_ORIGIN && browser_origin(origin) != origin) {
                return "has an origin that is not written as scheme://host or scheme://host:port, nor *";
            }
        }
        return std::nullopt;
    };
    return rules;
}

}  // namespace

const Setting<bool> LIVESPLIT_ENABLED("livesplit", "enabled", true, switch_rules(),
                                      {.group = TIMER,
                                       .order = 0,
                                       .name = "livesplit_enabled",
                                       .label = "LiveSplit (its TCP server, or its pipe on Windows)",
                                       .kind = FieldKind::check});
const Setting<bool> LIVESPLIT_ONE_ENABLED(
    "livesplit_one", "enabled", false, switch_rules(),
    {.group = TIMER, .order = 1, .name = "livesplit_one_enabled", .label = "LiveSplit One", .kind = FieldKind::check});
const Setting<int> LIVESPLIT_ONE_PORT("livesplit_one", "port", DEFAULT_LIVESPLIT_ONE_PORT, port_rules(),
                                      {.group = TIMER, .order = 2, .name = "livesplit_one_port", .label = "Port:"});
const Setting<std::vector<std::string>> LIVESPLIT_ONE_ALLOWED_ORIGINS(
    "livesplit_one", "origins", {}, origins_rules(),
    {.group = TIMER,
     .order = 3,
     .name = "livesplit_one_origins",
     .label = "Other pages allowed:",
     .placeholder = "none besides LiveSplit One's own"});

const SettingsSchema LINK_SETTINGS = {&LIVESPLIT_ENABLED, &LIVESPLIT_ONE_ENABLED, &LIVESPLIT_ONE_PORT,
                                      &LIVESPLIT_ONE_ALLOWED_ORIGINS};

const std::vector<DialogNote> LINK_NOTES = {
    {.group = TIMER,
     .order = 4,
     .name = "livesplit_one_address",
     .label = "Paste into LiveSplit One:",
     .follows = "livesplit_one_port",
     .meaning =
         [](std::string_view port) {
             try {
                 return "ws://127.0.0.1:" + std::to_string(port_number(port));
             } catch (const SettingError&) {
                 return std::string("(no address: the port is not valid)");
             }
         },
     .copy_button = "copy_address"},
};

}  // namespace vantor
