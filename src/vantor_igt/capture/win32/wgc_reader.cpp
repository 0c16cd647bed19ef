#include "vantor_igt/capture/win32/wgc_reader.h"

#include "vantor_igt/capture/win32/window_lookup.h"

#include <dwmapi.h>

#include <cwchar>
#include <string>

namespace vantor::win32 {

namespace {

using Microsoft::WRL::ComPtr;

constexpr wgc::DirectXPixelFormat PIXEL_FORMAT = wgc::DirectXPixelFormat::B8G8R8A8UIntNormalized;
// Two buffers: one held by the last capture, one for the compositor to draw the next frame in.
constexpr INT32 POOL_BUFFERS = 2;
// The shortest time between two frames the session may hand over, in 100-nanosecond ticks:
// without it recent Windows caps window capture at 60 frames a second, and values under 1 ms are
// reported to give fewer frames, not more.
constexpr wgc::TimeSpan MIN_UPDATE_INTERVAL{10'000};

std::string narrow(const wchar_t* text) {
    std::string out;
    for (; *text != L'\0'; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

// Throws WgcUnavailable naming `call` unless `result` succeeded.
void require(HRESULT result, const std::string& call) {
    if (FAILED(result)) throw WgcUnavailable(ComCallFailed(call, result).what());
}

// `object`'s interface I, or null when it has none.
template <typename I>
ComPtr<I> query(IUnknown* object) {
    ComPtr<I> result;
    if (FAILED(object->QueryInterface(I::iid, reinterpret_cast<void**>(result.GetAddressOf())))) result.Reset();
    return result;
}

template <typename I>
ComPtr<I> require_interface(IUnknown* object, const char* name) {
    ComPtr<I> result;
    require(object->QueryInterface(I::iid, reinterpret_cast<void**>(result.GetAddressOf())),
            std::string("QueryInterface(") + name + ")");
    return result;
}

// Windows Runtime objects that hold resources (sessions, pools, frames, devices) are closed,
// not only released: a frame returns its buffer to the pool, a session stops.
void close(IUnknown* object) {
    if (object == nullptr) return;
    if (ComPtr<wgc::IClosable> closable = query<wgc::IClosable>(object)) closable->Close();
}

// `name` of `module`, or null when the module has no such function.
template <typename Fn>
Fn resolve(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Throws WgcUnavailable unless the entry point `name` of `dll` was found.
template <typename Fn>
void require_entry(Fn function, const char* dll, const char* name) {
    if (function == nullptr) {
        require(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), std::string("GetProcAddress(") + dll + ", " + name + ")");
    }
}

HMODULE load_system_library(const wchar_t* name) {
    const HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        throw WgcUnavailable(
            ComCallFailed("LoadLibraryExW(" + narrow(name) + ")", HRESULT_FROM_WIN32(GetLastError())).what());
    }
    return module;
}

// The screen rectangle that WGC captures of a window: its frame without the invisible resize
// borders. Wine has no such bounds; there the window's rectangle is the frame.
RECT captured_bounds(HWND window) {
    RECT bounds{};
    if (SUCCEEDED(DwmGetWindowAttribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &bounds, sizeof bounds))) return bounds;
    if (GetWindowRect(window, &bounds) == 0) bounds = RECT{};
    return bounds;
}

}  // namespace

WgcEntryPoints load_wgc_entry_points() {
    // Both stay loaded for the life of the process, as the system's own would. A function that
    // is missing is said when the set-up comes to it, so that the first thing said is the most
    // telling (no WGC on this system, before a device function that only WGC would use).
    const HMODULE combase = load_system_library(L"combase.dll");
    const HMODULE d3d11 = load_system_library(L"d3d11.dll");
    WgcEntryPoints entry;
    entry.ro_initialize = resolve<wgc::RoInitializeFn>(combase, "RoInitialize");
    entry.ro_uninitialize = resolve<wgc::RoUninitializeFn>(combase, "RoUninitialize");
    entry.ro_get_activation_factory = resolve<wgc::RoGetActivationFactoryFn>(combase, "RoGetActivationFactory");
    entry.create_string_reference =
        resolve<wgc::WindowsCreateStringReferenceFn>(combase, "WindowsCreateStringReference");
    entry.d3d11_create_device = resolve<PFN_D3D11_CREATE_DEVICE>(d3d11, "D3D11CreateDevice");
    entry.create_direct3d_device =
        resolve<wgc::CreateDirect3D11DeviceFromDXGIDeviceFn>(d3d11, "CreateDirect3D11DeviceFromDXGIDevice");
    return entry;
}

// --- Set-up ---

WgcReader::WgcReader(const WgcEntryPoints& entry_points) : entry_(entry_points) {
    try {
        // The Windows Runtime, multithreaded: the frame pool is free-threaded, and nothing here
        // waits for a message loop. RoUninitialize is needed only once RoInitialize succeeded.
        require_entry(entry_.ro_initialize, "combase.dll", "RoInitialize");
        require_entry(entry_.ro_uninitialize, "combase.dll", "RoUninitialize");
        require_entry(entry_.ro_get_activation_factory, "combase.dll", "RoGetActivationFactory");
        require_entry(entry_.create_string_reference, "combase.dll", "WindowsCreateStringReference");
        require(entry_.ro_initialize(RO_INIT_MULTITHREADED), "RoInitialize");
        runtime_initialized_ = true;

        const ComPtr<wgc::IGraphicsCaptureSessionStatics> sessions =
            activation_factory<wgc::IGraphicsCaptureSessionStatics>(wgc::CAPTURE_SESSION_CLASS);
        boolean supported = 0;
        require(sessions->IsSupported(&supported), "GraphicsCaptureSession::IsSupported");
        if (supported == 0) throw WgcUnavailable("GraphicsCaptureSession::IsSupported answered false");

        // A Direct3D 11 device of the default adapter, with B8G8R8A8 surfaces, and its WinRT
        // twin, which the frame pool draws its frames with.
        require_entry(entry_.d3d11_create_device, "d3d11.dll", "D3D11CreateDevice");
        require_entry(entry_.create_direct3d_device, "d3d11.dll", "CreateDirect3D11DeviceFromDXGIDevice");
        ComPtr<ID3D11DeviceContext> context;
        require(entry_.d3d11_create_device(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                           nullptr, 0, D3D11_SDK_VERSION, &d3d_device_, nullptr, &context),
                "D3D11CreateDevice");
        ComPtr<IDXGIDevice> dxgi_device;
        require(d3d_device_.As(&dxgi_device), "QueryInterface(IDXGIDevice)");
        ComPtr<IInspectable> inspectable_device;
        require(entry_.create_direct3d_device(dxgi_device.Get(), &inspectable_device),
                "CreateDirect3D11DeviceFromDXGIDevice");
        device_ = require_interface<wgc::IDirect3DDevice>(inspectable_device.Get(), "IDirect3DDevice");

        item_factory_ = activation_factory<wgc::IGraphicsCaptureItemInterop>(wgc::CAPTURE_ITEM_CLASS);
        pool_factory_ = activation_factory<wgc::IDirect3D11CaptureFramePoolStatics2>(wgc::FRAME_POOL_CLASS);
        readback_.emplace(d3d_device_.Get());
    } catch (...) {
        // No destructor runs for a constructor that throws: tear down what was made.
        tear_down();
        throw;
    }
}

template <typename Factory>
ComPtr<Factory> WgcReader::activation_factory(const wchar_t* class_name) {
    HSTRING_HEADER header{};
    HSTRING name = nullptr;
    const std::string call = "RoGetActivationFactory(" + narrow(class_name) + ")";
    require(entry_.create_string_reference(class_name, static_cast<UINT32>(std::wcslen(class_name)), &header, &name),
            "WindowsCreateStringReference");
    ComPtr<Factory> factory;
    require(entry_.ro_get_activation_factory(name, Factory::iid, reinterpret_cast<void**>(factory.GetAddressOf())),
            call);
    return factory;
}

bool WgcReader::start_session(HWND window) {
    WindowSession started;
    started.window = window;
    const HRESULT created = item_factory_->CreateForWindow(window, wgc::IGraphicsCaptureItem::iid,
                                                           reinterpret_cast<void**>(started.item.GetAddressOf()));
    // A window closed since it was found is no failure of WGC.
    if (FAILED(created) && IsWindow(window) == 0) return false;
    require(created, "IGraphicsCaptureItemInterop::CreateForWindow");
    require(started.item->get_Size(&started.pool_size), "IGraphicsCaptureItem::get_Size");
    require(pool_factory_->CreateFreeThreaded(device_.Get(), PIXEL_FORMAT, POOL_BUFFERS, started.pool_size,
                                              &started.pool),
            "Direct3D11CaptureFramePool::CreateFreeThreaded");
    // From here on the session is ours to close, whatever fails next.
    session_ = std::move(started);
    WindowSession& s = *session_;
    require(s.pool->CreateCaptureSession(s.item.Get(), &s.session),
            "IDirect3D11CaptureFramePool::CreateCaptureSession");

    // The cursor comes from GetCursorInfo, as with PrintWindow: never drawn into the frames.
    const auto cursor = require_interface<wgc::IGraphicsCaptureSession2>(s.session.Get(), "IGraphicsCaptureSession2");
    require(cursor->put_IsCursorCaptureEnabled(0), "IGraphicsCaptureSession2::put_IsCursorCaptureEnabled");
    // Where the system has them: no yellow border around the game, and frames as often as the
    // game draws them. The system may refuse either; the capture is the same without.
    if (const auto border = query<wgc::IGraphicsCaptureSession3>(s.session.Get())) border->put_IsBorderRequired(0);
    if (const auto rate = query<wgc::IGraphicsCaptureSession5>(s.session.Get())) {
        rate->put_MinUpdateInterval(MIN_UPDATE_INTERVAL);
    }
    require(s.session->StartCapture(), "IGraphicsCaptureSession::StartCapture");
    return true;
}

// --- Each capture ---

ReadResult WgcReader::read(const std::string& title, ClientArea& area) {
    const HWND window = find_window_by_title(title);
    RECT client{};
    if (session_ && session_->window != window) close_session();  // closed, or the game started anew
    if (window == nullptr || GetClientRect(window, &client) == 0) return ReadResult::window_not_found;
    const int width = static_cast<int>(client.right - client.left);
    const int height = static_cast<int>(client.bottom - client.top);
    // A minimised window hands over no frames; the last one would be stale.
    if (width <= 0 || height <= 0 || IsIconic(window) != 0) return ReadResult::capture_failed;

    if (!session_ && !start_session(window)) return ReadResult::window_not_found;
    if (!take_newest_frame()) return ReadResult::capture_failed;

    // The client area within the captured frame. A frame from before a resize may not hold it
    // yet: the next one will.
    POINT origin{0, 0};
    if (ClientToScreen(window, &origin) == 0) return ReadResult::window_not_found;
    const RECT bounds = captured_bounds(window);
    D3D11_TEXTURE2D_DESC desc{};
    session_->texture->GetDesc(&desc);
    client_ = Area{static_cast<int>(origin.x - bounds.left), static_cast<int>(origin.y - bounds.top), width, height};
    if (client_.x < 0 || client_.y < 0 || client_.x + width > static_cast<int>(desc.Width) ||
        client_.y + height > static_cast<int>(desc.Height)) {
        return ReadResult::capture_failed;
    }

    area.width = width;
    area.height = height;
    area.cursor = cursor_in_client(window, width, height);
    area.cursor_flags = cursor_flags();
    return ReadResult::captured;
}

// The newest frame the pool holds, the older ones given back; none when the game drew nothing
// since the last call.
ComPtr<wgc::IDirect3D11CaptureFrame> WgcReader::newest_in_pool() {
    ComPtr<wgc::IDirect3D11CaptureFrame> newest;
    for (;;) {
        ComPtr<wgc::IDirect3D11CaptureFrame> next;
        require(session_->pool->TryGetNextFrame(&next), "IDirect3D11CaptureFramePool::TryGetNextFrame");
        if (!next) return newest;
        close(newest.Get());
        newest = std::move(next);
    }
}

// Makes the session's frame the newest, or keeps the last one when the game drew nothing since.
// A frame of another size than the pool's means the window was resized: the pool is made again
// at the new size and a frame of it waited for, as is the first frame of a session. False when
// none came within FIRST_FRAME_WAIT.
bool WgcReader::take_newest_frame() {
    WindowSession& s = *session_;
    const auto deadline = std::chrono::steady_clock::now() + FIRST_FRAME_WAIT;
    for (;;) {
        ComPtr<wgc::IDirect3D11CaptureFrame> newest = newest_in_pool();
        if (newest) {
            wgc::SizeInt32 size{};
            const HRESULT sized = newest->get_ContentSize(&size);
            if (SUCCEEDED(sized) && size.Width == s.pool_size.Width && size.Height == s.pool_size.Height) {
                use_frame(std::move(newest));
                return true;
            }
            close(newest.Get());
            require(sized, "IDirect3D11CaptureFrame::get_ContentSize");
            use_frame(nullptr);
            require(s.pool->Recreate(device_.Get(), PIXEL_FORMAT, POOL_BUFFERS, size),
                    "IDirect3D11CaptureFramePool::Recreate");
            s.pool_size = size;
        } else if (s.frame) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        Sleep(1);
    }
}

// Holds `frame` (or none) as the session's newest, giving the one before back to the pool.
void WgcReader::use_frame(ComPtr<wgc::IDirect3D11CaptureFrame> frame) {
    WindowSession& s = *session_;
    s.texture.Reset();
    close(s.frame.Get());
    s.frame = std::move(frame);
    if (!s.frame) return;
    ComPtr<wgc::IDirect3DSurface> surface;
    require(s.frame->get_Surface(&surface), "IDirect3D11CaptureFrame::get_Surface");
    const auto access =
        require_interface<wgc::IDirect3DDxgiInterfaceAccess>(surface.Get(), "IDirect3DDxgiInterfaceAccess");
    require(access->GetInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(s.texture.GetAddressOf())),
            "IDirect3DDxgiInterfaceAccess::GetInterface(ID3D11Texture2D)");
}

void WgcReader::copy(std::span<const Area> areas, const AreaSink& use) {
    try {
        readback_->read(session_->texture.Get(), client_.x, client_.y, client_.width, client_.height, areas, use);
    } catch (const ComCallFailed& e) {
        throw WgcUnavailable(e.what());
    }
}

// --- Tear-down ---

void WgcReader::close_session() {
    if (!session_) return;
    WindowSession& s = *session_;
    s.texture.Reset();
    close(s.frame.Get());
    close(s.session.Get());
    close(s.pool.Get());
    session_.reset();
}

WgcReader::~WgcReader() { tear_down(); }

void WgcReader::tear_down() {
    close_session();
    readback_.reset();
    pool_factory_.Reset();
    item_factory_.Reset();
    close(device_.Get());
    device_.Reset();
    d3d_device_.Reset();
    if (runtime_initialized_) entry_.ro_uninitialize();
    runtime_initialized_ = false;
}

}  // namespace vantor::win32
