/*
 * Asks FFmpeg's device input for this system which sources it offers, keeps those that can give
 * video, and turns each into a value that opens it and a text to show. The listing fails softly: a
 * missing input or a failed query gives an empty vector, so the caller sees no difference from a
 * system without devices. Each call queries the system afresh and logs the outcome.
 */
#include "vantor_igt/capture/device/device_list.h"

#include "vantor_core/log.h"
#include "vantor_video/video_source.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <string>

namespace vantor {

const char* system_device_format() { return VANTOR_DEVICE_FORMAT; }

namespace {

std::vector<OfferedChoice> listed_devices() {
    avdevice_register_all();
    video::quiet_ffmpeg_logs();
    // Finds a device input only once avdevice_register_all has run; before that the lookup gives
    // null and the list would be empty.
    const AVInputFormat* format = av_find_input_format(system_device_format());
    std::vector<OfferedChoice> devices;
    if (format == nullptr) return devices;
    AVDeviceInfoList* list = nullptr;
    if (avdevice_list_input_sources(format, nullptr, nullptr, &list) < 0 || list == nullptr) {
        // The list may still be null here, which the free function accepts.
        avdevice_free_list_devices(&list);
        return devices;
    }
    for (int i = 0; i < list->nb_devices; ++i) {
        const AVDeviceInfo* device = list->devices[i];
        // A device that reports no media types is kept, since its kind is unknown; one that
        // reports only audio is dropped.
        const bool video = device->nb_media_types == 0 ||
                           std::find(device->media_types, device->media_types + device->nb_media_types,
                                     AVMEDIA_TYPE_VIDEO) != device->media_types + device->nb_media_types;
        if (!video || device->device_name == nullptr) continue;
        const std::string description = device->device_description != nullptr ? device->device_description : "";
        // DirectShow opens a device by its name as Windows shows it; Video4Linux2 by its path,
        // shown beside the card's name.
        const bool by_description = std::string_view(system_device_format()) == "dshow" && !description.empty();
        if (by_description) {
            devices.push_back({description, description});
        } else {
            // For example, path /dev/video0 with description "Cam" is shown as "Cam
            // (/dev/video0)", so two cards of the same name stay distinguishable.
            devices.push_back({device->device_name, description.empty()
                                                        ? device->device_name
                                                        : description + " (" + device->device_name + ")"});
        }
    }
    avdevice_free_list_devices(&list);
    return devices;
}

}  // namespace

std::vector<OfferedChoice> capture_devices() {
    std::vector<OfferedChoice> devices = listed_devices();
    // For support: what the system offered when the runner looked.
    std::string line;
    for (const OfferedChoice& device : devices) line += (line.empty() ? "" : ", ") + device.value;
    log_line(devices.empty() ? std::string("No capture device found (") + system_device_format() + ")"
                             : std::string("Capture devices (") + system_device_format() + "): " + line);
    return devices;
}

}  // namespace vantor
