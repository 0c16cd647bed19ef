// The WGC half of the Windows frame source: reads the game window through
// Windows.Graphics.Capture, the frames the compositor already holds, copying only the parts asked
// for. Its life is a short sequence:
//   set-up        (WgcReader())   the Windows Runtime, a Direct3D 11 device, the factories;
//                 (read(), once per game window) its capture item, frame pool and session;
//   each capture  (read(), copy()) the newest frame, its client area, the asked-for parts;
//   tear-down     (~WgcReader(), and when the window goes) everything in the reverse order;
//   fallback      any failure of the set-up or of a call is a WgcUnavailable naming the call and
//                 its HRESULT, for the caller to read through PrintWindow from then on.
// It uses no OpenCV, so the Wine test builds it on its own; wgc_capture.h makes frames of it.
#pragma once

#include "vantor_igt/capture/win32/client_area_reader.h"
#include "vantor_igt/capture/win32/region_readback.h"
#include "vantor_igt/capture/win32/wgc_interfaces.h"

#include <chrono>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace vantor::win32 {

// WGC cannot be used: the message names the call that failed and its HRESULT, or what the
// system answered.
class WgcUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The functions WGC needs that not every Windows has, resolved at run time so that the program
// starts without them; null when missing (the set-up says so when it comes to one). Tests give
// their own.
struct WgcEntryPoints {
    wgc::RoInitializeFn ro_initialize = nullptr;
    wgc::RoUninitializeFn ro_uninitialize = nullptr;
    wgc::RoGetActivationFactoryFn ro_get_activation_factory = nullptr;
    wgc::WindowsCreateStringReferenceFn create_string_reference = nullptr;
    PFN_D3D11_CREATE_DEVICE d3d11_create_device = nullptr;
    wgc::CreateDirect3D11DeviceFromDXGIDeviceFn create_direct3d_device = nullptr;
};

// The entry points of combase.dll and d3d11.dll. Throws WgcUnavailable naming a DLL that is
// missing.
WgcEntryPoints load_wgc_entry_points();

class WgcReader {
public:
    // How long a capture waits for the first frame of a new or resized frame pool; the
    // compositor hands one over within a refresh or two.
    static constexpr std::chrono::milliseconds FIRST_FRAME_WAIT{250};

    // Set-up of what every game window shares: the Windows Runtime on this thread, WGC's
    // support on this system, a Direct3D 11 device and its WinRT twin, the factories of capture
    // items and frame pools. Made, used and destroyed on one thread. Throws WgcUnavailable.
    explicit WgcReader(const WgcEntryPoints& entry_points);
    ~WgcReader();
    WgcReader(const WgcReader&) = delete;
    WgcReader& operator=(const WgcReader&) = delete;

    // One capture of the top-level window titled exactly `title`. On `captured`, `area` holds
    // the client size and the cursor, and copy() reads parts of this capture's frame: the newest
    // the compositor has handed over, or the one before when the game drew nothing since.
    // window_not_found: no such window; capture_failed: minimised, an empty client area, or no
    // frame yet. Throws WgcUnavailable, or Win32CallFailed for a cursor that cannot be read.
    ReadResult read(const std::string& title, ClientArea& area);

    // Hands `use` each of `areas` (client coordinates, within the client area of the last
    // successful read()) of that read's frame. Throws WgcUnavailable.
    void copy(std::span<const Area> areas, const AreaSink& use);

private:
    // The capture of one game window; made when the window is first read, closed when it goes.
    struct WindowSession {
        HWND window = nullptr;
        Microsoft::WRL::ComPtr<wgc::IGraphicsCaptureItem> item;
        Microsoft::WRL::ComPtr<wgc::IDirect3D11CaptureFramePool> pool;
        Microsoft::WRL::ComPtr<wgc::IGraphicsCaptureSession> session;
        wgc::SizeInt32 pool_size{};
        // The newest frame taken from the pool, held until a newer one comes (a pool of two
        // buffers leaves the compositor the other), and its texture.
        Microsoft::WRL::ComPtr<wgc::IDirect3D11CaptureFrame> frame;
        Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
    };

    // Set-up.
    template <typename Factory>
    Microsoft::WRL::ComPtr<Factory> activation_factory(const wchar_t* class_name);
    // Whether the session could be started: false when the window went meanwhile.
    bool start_session(HWND window);
    // Each capture.
    Microsoft::WRL::ComPtr<wgc::IDirect3D11CaptureFrame> newest_in_pool();
    bool take_newest_frame();
    void use_frame(Microsoft::WRL::ComPtr<wgc::IDirect3D11CaptureFrame> frame);
    // Tear-down.
    void close_session();
    void tear_down();

    WgcEntryPoints entry_;
    bool runtime_initialized_ = false;
    Microsoft::WRL::ComPtr<ID3D11Device> d3d_device_;
    Microsoft::WRL::ComPtr<wgc::IDirect3DDevice> device_;
    Microsoft::WRL::ComPtr<wgc::IGraphicsCaptureItemInterop> item_factory_;
    Microsoft::WRL::ComPtr<wgc::IDirect3D11CaptureFramePoolStatics2> pool_factory_;
    std::optional<RegionReadback> readback_;
    std::optional<WindowSession> session_;
    // Where the last read's client area lies in its frame's texture.
    Area client_{};
};

}  // namespace vantor::win32
