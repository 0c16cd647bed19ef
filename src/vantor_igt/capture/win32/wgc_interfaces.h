// The Windows Runtime interfaces of Windows.Graphics.Capture (WGC) that the WGC frame source
// calls, declared by hand: MinGW-w64's headers have none of them, and its windows.foundation.h
// does not compile as C++. Each is declared as Microsoft publishes it: its IID, its base
// (IUnknown or IInspectable) and its methods in vtable order, from the Windows SDK 10.0.26100
// IDL and headers in Microsoft's win32metadata repository
// (github.com/microsoft/win32metadata, generation/WinSDK/RecompiledIdlHeaders/):
//   winrt/windows.foundation.idl                      IClosable, TimeSpan
//   winrt/windows.graphics.idl                        SizeInt32
//   winrt/windows.graphics.directx.idl                DirectXPixelFormat
//   winrt/windows.graphics.directx.direct3d11.idl     IDirect3DDevice, IDirect3DSurface
//   um/windows.graphics.directx.direct3d11.interop.h  IDirect3DDxgiInterfaceAccess,
//                                                     CreateDirect3D11DeviceFromDXGIDevice
//   um/Windows.Graphics.Capture.Interop.h             IGraphicsCaptureItemInterop
//   winrt/windows.graphics.capture.idl                the capture item, frame pool, frame, session
// The same interfaces are documented at learn.microsoft.com under "Windows.Graphics.Capture".
// Every interface's IID is written twice: as text on the line "IID ..." above it, as published,
// and as the GUID the code uses. The Wine test (tests/drivers/wine/wgc_driver.cpp) checks that the two
// agree and that each vtable has the published methods in the published order.
//
// Methods the frame source never calls keep their place with their published parameters; the
// event handlers and the dispatcher queue, which it never uses, are typed as IUnknown and
// IInspectable pointers (pointers all the same, so the calls are the same).
#pragma once

#include <windows.h>

#include <dxgi.h>
#include <eventtoken.h>
#include <hstring.h>
#include <inspectable.h>
#include <roapi.h>

namespace vantor::wgc {

// The runtime classes whose activation factories the frame source asks combase.dll for.
inline constexpr wchar_t CAPTURE_SESSION_CLASS[] = L"Windows.Graphics.Capture.GraphicsCaptureSession";
inline constexpr wchar_t CAPTURE_ITEM_CLASS[] = L"Windows.Graphics.Capture.GraphicsCaptureItem";
inline constexpr wchar_t FRAME_POOL_CLASS[] = L"Windows.Graphics.Capture.Direct3D11CaptureFramePool";

// Windows.Foundation.TimeSpan: 100-nanosecond ticks.
struct TimeSpan {
    INT64 Duration;
};

// Windows.Graphics.SizeInt32.
struct SizeInt32 {
    INT32 Width;
    INT32 Height;
};

// Windows.Graphics.DirectX.DirectXPixelFormat, the one value used: DXGI_FORMAT_B8G8R8A8_UNORM.
enum class DirectXPixelFormat : INT32 { B8G8R8A8UIntNormalized = 87 };

// Windows.Graphics.DirectX.Direct3D11.Direct3DMultisampleDescription and
// Direct3DSurfaceDescription.
struct Direct3DMultisampleDescription {
    INT32 Count;
    INT32 Quality;
};
struct Direct3DSurfaceDescription {
    INT32 Width;
    INT32 Height;
    DirectXPixelFormat Format;
    Direct3DMultisampleDescription MultisampleDescription;
};

// Windows.Foundation.IClosable (windows.foundation.idl)
// IID 30D5A829-7FA4-4026-83BB-D75BAE4EA99E
struct IClosable : IInspectable {
    static constexpr GUID iid{0x30d5a829, 0x7fa4, 0x4026, {0x83, 0xbb, 0xd7, 0x5b, 0xae, 0x4e, 0xa9, 0x9e}};
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// Windows.Graphics.DirectX.Direct3D11.IDirect3DDevice (windows.graphics.directx.direct3d11.idl);
// its objects are IClosable too.
// IID A37624AB-8D5F-4650-9D3E-9EAE3D9BC670
struct IDirect3DDevice : IInspectable {
    static constexpr GUID iid{0xa37624ab, 0x8d5f, 0x4650, {0x9d, 0x3e, 0x9e, 0xae, 0x3d, 0x9b, 0xc6, 0x70}};
    virtual HRESULT STDMETHODCALLTYPE Trim() = 0;
};

// Windows.Graphics.DirectX.Direct3D11.IDirect3DSurface (windows.graphics.directx.direct3d11.idl);
// its objects are IClosable too.
// IID 0BF4A146-13C1-4694-BEE3-7ABF15EAF586
struct IDirect3DSurface : IInspectable {
    static constexpr GUID iid{0x0bf4a146, 0x13c1, 0x4694, {0xbe, 0xe3, 0x7a, 0xbf, 0x15, 0xea, 0xf5, 0x86}};
    virtual HRESULT STDMETHODCALLTYPE get_Description(Direct3DSurfaceDescription* value) = 0;
};

// Windows::Graphics::DirectX::Direct3D11::IDirect3DDxgiInterfaceAccess
// (windows.graphics.directx.direct3d11.interop.h): the DXGI object behind a WinRT surface or
// device.
// IID A9B3D012-3DF2-4EE3-B8D1-8695F457D3C1
struct IDirect3DDxgiInterfaceAccess : IUnknown {
    static constexpr GUID iid{0xa9b3d012, 0x3df2, 0x4ee3, {0xb8, 0xd1, 0x86, 0x95, 0xf4, 0x57, 0xd3, 0xc1}};
    virtual HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** p) = 0;
};

// IGraphicsCaptureItemInterop (Windows.Graphics.Capture.Interop.h): the capture item of a
// window, from the GraphicsCaptureItem activation factory.
// IID 3628E81B-3CAC-4C60-B7F4-23CE0E0C3356
struct IGraphicsCaptureItemInterop : IUnknown {
    static constexpr GUID iid{0x3628e81b, 0x3cac, 0x4c60, {0xb7, 0xf4, 0x23, 0xce, 0x0e, 0x0c, 0x33, 0x56}};
    virtual HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID riid, void** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR monitor, REFIID riid, void** result) = 0;
};

// Windows.Graphics.Capture.IGraphicsCaptureItem (windows.graphics.capture.idl)
// IID 79C3F95B-31F7-4EC2-A464-632EF5D30760
struct IGraphicsCaptureItem : IInspectable {
    static constexpr GUID iid{0x79c3f95b, 0x31f7, 0x4ec2, {0xa4, 0x64, 0x63, 0x2e, 0xf5, 0xd3, 0x07, 0x60}};
    virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(SizeInt32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_Closed(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Closed(EventRegistrationToken token) = 0;
};

// Windows.Graphics.Capture.IDirect3D11CaptureFrame (windows.graphics.capture.idl); its objects
// are IClosable too.
// IID FA50C623-38DA-4B32-ACF3-FA9734AD800E
struct IDirect3D11CaptureFrame : IInspectable {
    static constexpr GUID iid{0xfa50c623, 0x38da, 0x4b32, {0xac, 0xf3, 0xfa, 0x97, 0x34, 0xad, 0x80, 0x0e}};
    virtual HRESULT STDMETHODCALLTYPE get_Surface(IDirect3DSurface** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(TimeSpan* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContentSize(SizeInt32* value) = 0;
};

struct IGraphicsCaptureSession;

// Windows.Graphics.Capture.IDirect3D11CaptureFramePool (windows.graphics.capture.idl); its
// objects are IClosable too.
// IID 24EB6D22-1975-422E-82E7-780DBD8DDF24
struct IDirect3D11CaptureFramePool : IInspectable {
    static constexpr GUID iid{0x24eb6d22, 0x1975, 0x422e, {0x82, 0xe7, 0x78, 0x0d, 0xbd, 0x8d, 0xdf, 0x24}};
    virtual HRESULT STDMETHODCALLTYPE Recreate(IDirect3DDevice* device, DirectXPixelFormat pixel_format,
                                               INT32 number_of_buffers, SizeInt32 size) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryGetNextFrame(IDirect3D11CaptureFrame** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_FrameArrived(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameArrived(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCaptureSession(IGraphicsCaptureItem* item,
                                                           IGraphicsCaptureSession** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable** value) = 0;
};

// Windows.Graphics.Capture.IDirect3D11CaptureFramePoolStatics2 (windows.graphics.capture.idl):
// a frame pool whose frames any thread may take, with no dispatcher queue.
// IID 589B103F-6BBC-5DF5-A991-02E28B3B66D5
struct IDirect3D11CaptureFramePoolStatics2 : IInspectable {
    static constexpr GUID iid{0x589b103f, 0x6bbc, 0x5df5, {0xa9, 0x91, 0x02, 0xe2, 0x8b, 0x3b, 0x66, 0xd5}};
    virtual HRESULT STDMETHODCALLTYPE CreateFreeThreaded(IDirect3DDevice* device, DirectXPixelFormat pixel_format,
                                                         INT32 number_of_buffers, SizeInt32 size,
                                                         IDirect3D11CaptureFramePool** result) = 0;
};

// Windows.Graphics.Capture.IGraphicsCaptureSession (windows.graphics.capture.idl); its objects
// are IClosable too.
// IID 814E42A9-F70F-4AD7-939B-FDDCC6EB880D
struct IGraphicsCaptureSession : IInspectable {
    static constexpr GUID iid{0x814e42a9, 0xf70f, 0x4ad7, {0x93, 0x9b, 0xfd, 0xdc, 0xc6, 0xeb, 0x88, 0x0d}};
    virtual HRESULT STDMETHODCALLTYPE StartCapture() = 0;
};

// Windows.Graphics.Capture.IGraphicsCaptureSession2 (windows.graphics.capture.idl; Windows 10
// 2004 and later).
// IID 2C39AE40-7D2E-5044-804E-8B6799D4CF9E
struct IGraphicsCaptureSession2 : IInspectable {
    static constexpr GUID iid{0x2c39ae40, 0x7d2e, 0x5044, {0x80, 0x4e, 0x8b, 0x67, 0x99, 0xd4, 0xcf, 0x9e}};
    virtual HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(boolean value) = 0;
};

// Windows.Graphics.Capture.IGraphicsCaptureSession3 (windows.graphics.capture.idl; Windows 11
// and Windows 10 with the 2021 updates).
// IID F2CDD966-22AE-5EA1-9596-3A289344C3BE
struct IGraphicsCaptureSession3 : IInspectable {
    static constexpr GUID iid{0xf2cdd966, 0x22ae, 0x5ea1, {0x95, 0x96, 0x3a, 0x28, 0x93, 0x44, 0xc3, 0xbe}};
    virtual HRESULT STDMETHODCALLTYPE get_IsBorderRequired(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsBorderRequired(boolean value) = 0;
};

// Windows.Graphics.Capture.IGraphicsCaptureSession5 (windows.graphics.capture.idl; Windows 11
// 24H2 and later).
// IID 67C0EA62-1F85-5061-925A-239BE0AC09CB
struct IGraphicsCaptureSession5 : IInspectable {
    static constexpr GUID iid{0x67c0ea62, 0x1f85, 0x5061, {0x92, 0x5a, 0x23, 0x9b, 0xe0, 0xac, 0x09, 0xcb}};
    virtual HRESULT STDMETHODCALLTYPE get_MinUpdateInterval(TimeSpan* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_MinUpdateInterval(TimeSpan value) = 0;
};

// Windows.Graphics.Capture.IGraphicsCaptureSessionStatics (windows.graphics.capture.idl).
// IID 2224A540-5974-49AA-B232-0882536F4CB5
struct IGraphicsCaptureSessionStatics : IInspectable {
    static constexpr GUID iid{0x2224a540, 0x5974, 0x49aa, {0xb2, 0x32, 0x08, 0x82, 0x53, 0x6f, 0x4c, 0xb5}};
    virtual HRESULT STDMETHODCALLTYPE IsSupported(boolean* result) = 0;
};

// The entry points resolved at run time, so that the program starts on a Windows without them.
// combase.dll (roapi.h, winstring.h):
using RoInitializeFn = HRESULT(WINAPI*)(RO_INIT_TYPE init_type);
using RoUninitializeFn = void(WINAPI*)();
using RoGetActivationFactoryFn = HRESULT(WINAPI*)(HSTRING class_id, REFIID iid, void** factory);
using WindowsCreateStringReferenceFn = HRESULT(WINAPI*)(PCWSTR text, UINT32 length, HSTRING_HEADER* header,
                                                        HSTRING* string);
// d3d11.dll (windows.graphics.directx.direct3d11.interop.h): the WinRT device over a DXGI device.
using CreateDirect3D11DeviceFromDXGIDeviceFn = HRESULT(WINAPI*)(IDXGIDevice* dxgi_device, IInspectable** device);

}  // namespace vantor::wgc
