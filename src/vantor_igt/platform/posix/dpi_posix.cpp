// X11 and macOS programs see physical pixels (or scale on their own): nothing to declare.
#include "vantor_igt/platform/dpi.h"

namespace vantor {

void declare_dpi_aware() {}

}  // namespace vantor
