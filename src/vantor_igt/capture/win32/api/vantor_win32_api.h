// The Win32 API as the Windows frame source sees it. In the Windows build this is the system's
// <windows.h>; the tests build the same source against their own small layer of that name
// (tests/support/win32_layer), so no header here ever stands in for the system's.
#pragma once

#include <windows.h>
