#include "vantor_igt/items/item_settings.h"

#include "vantor_igt/config/setting_rules.h"
#include "vantor_igt/items/item_service_client.h"

namespace vantor {

namespace {

constexpr const char* ITEMS = "Item tracking";

}  // namespace

const Setting<std::string> API_URL("vantor", "api_url", DEFAULT_API_URL, text_rules(),
                                   {.group = ITEMS, .order = 1, .name = "api_url", .label = "Service URL:"});
const Setting<std::optional<std::string>> API_KEY("vantor", "api_key", std::nullopt, optional_text_rules(),
                                                  {.group = ITEMS,
                                                   .order = 0,
                                                   .name = "api_key",
                                                   .label = "API key:",
                                                   .kind = FieldKind::secret,
                                                   .placeholder = "none: item tracking is off"});

const SettingsSchema ITEM_SETTINGS = {&API_URL, &API_KEY};

const std::vector<DialogNote> ITEM_NOTES = {
    {.group = ITEMS, .order = 2, .name = "calibration_state", .label = "Calibration:"},
    {.group = ITEMS,
     .order = 3,
     .name = "item_tracking_device",
     .text = "Off while the picture comes from a capture device: it has no game cursor to point at an item "
             "with."}};

}  // namespace vantor
