// Reads parts of a Direct3D 11 texture back to the CPU: each asked-for area is copied on the GPU
// into a staging texture, at the same place, and the staging texture is mapped once for all of
// them, so a capture of four lines moves four lines. The WGC frame source reads its frames this
// way; it uses no OpenCV, so the Wine test builds it on its own against Wine's Direct3D 11.
#pragma once

#include "vantor_igt/capture/win32/client_area_reader.h"

#include <d3d11.h>
#include <wrl/client.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

namespace vantor::win32 {

// A COM, Direct3D or Windows Runtime call that failed: the message names the call and its
// HRESULT, as "ID3D11DeviceContext::Map returned 0x887A0005".
class ComCallFailed : public std::runtime_error {
public:
    ComCallFailed(const std::string& call, HRESULT result);
    const HRESULT result;
};

// Throws ComCallFailed naming `call` unless `result` succeeded.
void check(HRESULT result, const char* call);

class RegionReadback {
public:
    // Reads through `device` and its immediate context, which it holds a reference to. The
    // context must not be used on another thread during read().
    explicit RegionReadback(ID3D11Device* device);

    // Copies `areas` of the client area whose top-left pixel is (`origin_x`, `origin_y`) of
    // `source`, a B8G8R8A8 texture, and hands each to `use`. Areas are in client coordinates,
    // each within `client_width` x `client_height`; the client area lies within the source.
    // Only the areas are copied. Throws std::invalid_argument for an area or client area out of
    // bounds or a source of another pixel format, ComCallFailed for a failing call.
    void read(ID3D11Texture2D* source, int origin_x, int origin_y, int client_width, int client_height,
              std::span<const Area> areas, const AreaSink& use);

private:
    Microsoft::WRL::ComPtr<ID3D11Device> device_;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> context_;
    // The size of the client area; made again when that changes.
    Microsoft::WRL::ComPtr<ID3D11Texture2D> staging_;
    int staging_width_ = 0;
    int staging_height_ = 0;
    DXGI_FORMAT staging_format_ = DXGI_FORMAT_UNKNOWN;
};

}  // namespace vantor::win32
