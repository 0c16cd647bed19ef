#include "vantor_igt/settings/program_settings.h"

#include "vantor_igt/capture/capture_settings.h"
#include "vantor_igt/hotkey/screenshot_settings.h"
#include "vantor_igt/items/item_settings.h"
#include "vantor_igt/timer/link_settings.h"

namespace vantor {

const SettingsSchema& program_settings() {
    static const SettingsSchema schema = [] {
        SettingsSchema all;
        for (const SettingsSchema* owner : {&LINK_SETTINGS, &ITEM_SETTINGS, &SCREENSHOT_SETTINGS, &CAPTURE_SETTINGS}) {
            all.insert(all.end(), owner->begin(), owner->end());
        }
        return all;
    }();
    return schema;
}

const std::vector<DialogNote>& program_notes() {
    static const std::vector<DialogNote> notes = [] {
        std::vector<DialogNote> all = LINK_NOTES;
        all.insert(all.end(), ITEM_NOTES.begin(), ITEM_NOTES.end());
        return all;
    }();
    return notes;
}

const std::vector<const char*>& program_groups() {
    static const std::vector<const char*> groups = {"Timer", "Capture", "Item tracking", "Windows", "Testing"};
    return groups;
}

Settings read_config(const std::filesystem::path& path) { return read_settings(path, program_settings()); }

void save_config(const Settings& settings, const std::filesystem::path& path) {
    save_settings(settings, program_settings(), path);
}

}  // namespace vantor
