// Platforms without per-process DPI scaling have nothing to declare.
#include "vantor_igt/capture/platform_capture.h"

namespace vantor {

void declare_dpi_aware() {}

}  // namespace vantor
