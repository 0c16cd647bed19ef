#include "vantor_igt/platform/dpi.h"

#include <windows.h>

namespace vantor {

void declare_dpi_aware() { SetProcessDPIAware(); }

}  // namespace vantor
