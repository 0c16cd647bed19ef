// The tests' own Win32 layer, standing in for the Windows build's vantor_win32_api.h (which is
// the system's <windows.h>) on platforms without Win32: exactly the types, constants and
// functions that the Windows frame source uses, with the real API's signatures (64-bit Windows
// sizes: LONG, DWORD and BOOL are 32 bits). The functions act on the scriptable desktop of
// fake_desktop.h.
#pragma once

#include <cstdint>

typedef int BOOL;
typedef int32_t LONG;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef char16_t WCHAR;
typedef const WCHAR* LPCWSTR;
typedef void* LPVOID;

typedef struct HWND__* HWND;
typedef struct HDC__* HDC;
typedef struct HBITMAP__* HBITMAP;
typedef struct HICON__* HICON;
typedef HICON HCURSOR;
typedef void* HGDIOBJ;

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *LPRECT;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *LPPOINT;

typedef struct tagCURSORINFO {
    DWORD cbSize;
    DWORD flags;
    HCURSOR hCursor;
    POINT ptScreenPos;
} CURSORINFO, *PCURSORINFO;

#define WINAPI
#define PW_CLIENTONLY 0x00000001
#define PW_RENDERFULLCONTENT 0x00000002

extern "C" {

// user32
HWND WINAPI FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName);
BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect);
HDC WINAPI GetWindowDC(HWND hWnd);
int WINAPI ReleaseDC(HWND hWnd, HDC hDC);
BOOL WINAPI GetCursorPos(LPPOINT lpPoint);
BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint);
BOOL WINAPI PrintWindow(HWND hwnd, HDC hdcBlt, UINT nFlags);
BOOL WINAPI GetCursorInfo(PCURSORINFO pci);

// gdi32
HDC WINAPI CreateCompatibleDC(HDC hdc);
HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy);
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h);
LONG WINAPI GetBitmapBits(HBITMAP hbit, LONG cb, LPVOID lpvBits);
BOOL WINAPI DeleteObject(HGDIOBJ ho);
BOOL WINAPI DeleteDC(HDC hdc);

}  // extern "C"
