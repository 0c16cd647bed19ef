// Platforms without global hot-keys: there is no listener.
#include "vantor_igt/hotkey/hotkey_listener.h"

namespace vantor {

std::unique_ptr<HotkeyListener> make_hotkey_listener() { return nullptr; }

}  // namespace vantor
