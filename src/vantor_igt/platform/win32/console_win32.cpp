#include "vantor_igt/platform/console.h"

#include <windows.h>

#include <cstdio>

namespace vantor {

void attach_parent_console() {
    // Standard output and error already lead somewhere (redirected to a file or a pipe): keep it.
    if (GetStdHandle(STD_OUTPUT_HANDLE) != nullptr && GetStdHandle(STD_OUTPUT_HANDLE) != INVALID_HANDLE_VALUE &&
        GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_UNKNOWN) {
        return;
    }
    // Started from a console (cmd, PowerShell): its lines go there. From Explorer there is
    // none, and vantor.log alone has them.
    if (AttachConsole(ATTACH_PARENT_PROCESS) == 0) return;
    std::FILE* ignored = nullptr;
    freopen_s(&ignored, "CONOUT$", "w", stdout);
    freopen_s(&ignored, "CONOUT$", "w", stderr);
}

bool keeps_log_file() { return true; }

}  // namespace vantor
