#include "vantor_igt/app/environment.h"

#include <cstdlib>

namespace vantor {

Environment read_environment() {
    const auto value = [](const char* name) {
        const char* set = std::getenv(name);
        return std::string(set != nullptr ? set : "");
    };
    Environment environment;
    environment.frame_source = value("VANTOR_FRAME_SOURCE");
    environment.x11_shared_memory = value("VANTOR_X11_SHM") != "0";
    environment.display = value("DISPLAY");
    environment.has_display = !environment.display.empty() || !value("WAYLAND_DISPLAY").empty() ||
                              !value("QT_QPA_PLATFORM").empty();
    environment.trace_status = value("VANTOR_TRACE_STATUS") == "1";
    environment.ca_file = value("SSL_CERT_FILE");
    environment.capture_parts = value("VANTOR_CAPTURE_PARTS") != "0";
    environment.xdg_config_home = value("XDG_CONFIG_HOME");
    environment.home = value("HOME");
    environment.device_format = value("VANTOR_CAPTURE_DEVICE_FORMAT");
    environment.device_options = value("VANTOR_CAPTURE_DEVICE_OPTIONS");
    return environment;
}

}  // namespace vantor
