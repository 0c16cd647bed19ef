#include "vantor_igt/capture/win32/region_readback.h"

#include <cstdio>

namespace vantor::win32 {

namespace {

std::string hresult_text(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

bool within(const Area& area, int width, int height) {
    return area.width > 0 && area.height > 0 && area.x >= 0 && area.y >= 0 && area.x <= width - area.width &&
           area.y <= height - area.height;
}

// Unmaps on every way out of the per-area calls.
class Mapping {
public:
    Mapping(ID3D11DeviceContext* context, ID3D11Texture2D* texture) : context_(context), texture_(texture) {
        check(context_->Map(texture_, 0, D3D11_MAP_READ, 0, &mapped_), "ID3D11DeviceContext::Map");
    }
    ~Mapping() { context_->Unmap(texture_, 0); }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    const D3D11_MAPPED_SUBRESOURCE& mapped() const { return mapped_; }

private:
    ID3D11DeviceContext* context_;
    ID3D11Texture2D* texture_;
    D3D11_MAPPED_SUBRESOURCE mapped_{};
};

}  // namespace

ComCallFailed::ComCallFailed(const std::string& call, HRESULT result_arg)
    : std::runtime_error(call + " returned " + hresult_text(result_arg)), result(result_arg) {}

void check(HRESULT result, const char* call) {
    if (FAILED(result)) throw ComCallFailed(call, result);
}

RegionReadback::RegionReadback(ID3D11Device* device) : device_(device) { device_->GetImmediateContext(&context_); }

void RegionReadback::read(ID3D11Texture2D* source, int origin_x, int origin_y, int client_width, int client_height,
                          std::span<const Area> areas, const AreaSink& use) {
    D3D11_TEXTURE2D_DESC source_desc{};
    source->GetDesc(&source_desc);
    if (source_desc.Format != DXGI_FORMAT_B8G8R8A8_UNORM && source_desc.Format != DXGI_FORMAT_B8G8R8A8_UNORM_SRGB) {
        throw std::invalid_argument("the texture's pixels are not B8G8R8A8");
    }
    const Area client{origin_x, origin_y, client_width, client_height};
    if (!within(client, static_cast<int>(source_desc.Width), static_cast<int>(source_desc.Height))) {
        throw std::invalid_argument("the client area does not lie within the texture");
    }
    for (const Area& area : areas) {
        if (!within(area, client_width, client_height)) {
            throw std::invalid_argument("an area does not lie within the client area");
        }
    }

    if (!staging_ || staging_width_ != client_width || staging_height_ != client_height ||
        staging_format_ != source_desc.Format) {
        staging_.Reset();
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = static_cast<UINT>(client_width);
        desc.Height = static_cast<UINT>(client_height);
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = source_desc.Format;
        desc.SampleDesc.Count = 1;
        desc.Usage = D3D11_USAGE_STAGING;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        check(device_->CreateTexture2D(&desc, nullptr, &staging_), "ID3D11Device::CreateTexture2D");
        staging_width_ = client_width;
        staging_height_ = client_height;
        staging_format_ = source_desc.Format;
    }

    // Each area to the same place of the staging texture, then one map for all of them.
    for (const Area& area : areas) {
        D3D11_BOX box{};
        box.left = static_cast<UINT>(origin_x + area.x);
        box.top = static_cast<UINT>(origin_y + area.y);
        box.right = box.left + static_cast<UINT>(area.width);
        box.bottom = box.top + static_cast<UINT>(area.height);
        box.front = 0;
        box.back = 1;
        context_->CopySubresourceRegion(staging_.Get(), 0, static_cast<UINT>(area.x), static_cast<UINT>(area.y), 0,
                                        source, 0, &box);
    }
    const Mapping mapping(context_.Get(), staging_.Get());
    const auto* bits = static_cast<const std::uint8_t*>(mapping.mapped().pData);
    const std::size_t pitch = mapping.mapped().RowPitch;
    for (std::size_t i = 0; i < areas.size(); ++i) {
        use(i, bits + static_cast<std::size_t>(areas[i].y) * pitch + static_cast<std::size_t>(areas[i].x) * 4, pitch);
    }
}

}  // namespace vantor::win32
