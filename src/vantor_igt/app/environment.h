// The environment variables the program reads, each once, at start, in this one place.
#pragma once

#include <string>

namespace vantor {

struct Environment {
    std::string frame_source;       // VANTOR_FRAME_SOURCE: "replay", the platform's own, or empty
    bool x11_shared_memory = true;  // VANTOR_X11_SHM: "0" turns MIT-SHM off
    std::string display;            // DISPLAY: the X display the X11 frame source reads
    bool has_display = false;       // DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM set: a window can show
    bool trace_status = false;      // VANTOR_TRACE_STATUS: "1" also writes the window's texts to standard error
    std::string ca_file;            // SSL_CERT_FILE: certificates to trust instead of the system's
    bool capture_parts = true;      // VANTOR_CAPTURE_PARTS: "0" reads every frame whole
    std::string xdg_config_home;    // XDG_CONFIG_HOME: where the installed program keeps its files
    std::string home;               // HOME
    // VANTOR_CAPTURE_DEVICE_FORMAT: the FFmpeg input the device source reads instead of the
    // system's (DirectShow, Video4Linux2), for example x11grab; VANTOR_CAPTURE_DEVICE_OPTIONS:
    // that input's options, "key=value:key=value" (video_size=1920x1080:framerate=60).
    std::string device_format;
    std::string device_options;
};

Environment read_environment();

}  // namespace vantor
