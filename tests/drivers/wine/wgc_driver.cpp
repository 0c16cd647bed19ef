// The parts of the WGC frame source that can run where there is no WGC, against a real Win32 and
// Direct3D 11 (Wine's, drawing with Mesa's software renderer on a virtual X display):
//   1. the hand-declared interfaces: each IID as the line above it gives it, each vtable with
//      the published methods in the published order;
//   2. the region read-back on a real device: every request gives exactly the texture's pixels;
//   3. the WGC reader's set-up, captures and tear-down, through stand-in Windows Runtime objects
//      that hand over real Direct3D 11 textures: a window followed through frames, resizes,
//      minimising and closing, and a failure at each call, each said in one message naming the
//      call and its HRESULT, with nothing left behind;
//   4. the system's own answer: under Wine the set-up fails with such a message.
// Prints one line per check; exits with 1 when any check failed.
#include "vantor_igt/capture/win32/region_readback.h"
#include "vantor_igt/capture/win32/wgc_interfaces.h"
#include "vantor_igt/capture/win32/wgc_reader.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using Microsoft::WRL::ComPtr;
using vantor::win32::Area;
using vantor::win32::ClientArea;
using vantor::win32::ClientPoint;
using vantor::win32::ReadResult;
using vantor::win32::RegionReadback;
using vantor::win32::WgcEntryPoints;
using vantor::win32::WgcReader;
using vantor::win32::WgcUnavailable;
namespace wgc = vantor::wgc;

// Handed to each reader.read() here. open_window() gives its window the same title as a wide
// literal of its own, so the two have to change together, or the reads end in window_not_found.
const std::string TITLE = "Diablo II: Resurrected";

// Raised by check() and never reset, unlike `world`, so one failed check in any part decides the
// exit status at the end of main().
int failures = 0;

// A failed check is counted and the driver goes on, so a step that depends on the thing just
// checked has to guard itself, as the callers of make_texture() do with its null result.
void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok    " : "FAILED", what.c_str());
    // Flushed line by line, so that when a later check crashes the process the lines before it are
    // still there, even with stdout going to a file or a pipe.
    std::fflush(stdout);
    failures += ok ? 0 : 1;
}

// --- 1. The hand-declared interfaces ---

std::string guid_text(const GUID& g) {
    // The text is 36 characters (8, 4, 4, 4 and 12 digits with four dashes) and a terminating
    // null, so 40 bytes hold it.
    char text[40];
    // Upper-case digits, dashes and no braces. check_interfaces() compares this as plain text with
    // the header's comment, so an IID written there in lower case would count as different.
    std::snprintf(text, sizeof text, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// The vtable slot of a virtual member function. GCC represents a pointer to a virtual member
// function, on x86-64 Windows as elsewhere, as 1 + the slot's byte offset in the vtable.
template <typename Method>
long slot_of(Method method) {
    // The layout of such a pointer in memory: the function's address or its encoded slot, then the
    // adjustment of `this`. Only the first word is read.
    struct {
        std::uintptr_t ptr;
        std::ptrdiff_t adjustment;
    } representation;
    // Stops the build under a compiler whose pointers to member functions have another size, where
    // the decoding below would give nonsense.
    static_assert(sizeof(Method) == sizeof(representation));
    // Copied byte by byte, as the language allows no cast from a pointer to member to an integer.
    std::memcpy(&representation, &method, sizeof representation);
    // An even value is a plain function address. The -1 returned then equals no expected slot, so
    // a method that lost its `virtual` fails the order check.
    if ((representation.ptr & 1) == 0) return -1;  // not virtual
    // For slot 6 the stored word is 1 + 6 * 8 = 49, and (49 - 1) / 8 gives 6 back.
    return static_cast<long>((representation.ptr - 1) / sizeof(void*));
}

// A virtual function declared after all of I's: its slot is I's number of methods.
template <typename I>
struct After : I {
    // A new name overrides nothing, so it takes the next free slot. After IClosable's one method,
    // Close in slot 6, it lands in slot 7, which is the number of slots before it. No After object
    // is made; slot_of() needs only the member pointer.
    virtual void after_last() {}
};

// A row of the table in published(). The IID, the base and the slots are taken from the compiled
// declarations, while the list of methods and its order are written by hand; check_interfaces()
// sets one against the other.
struct Declared {
    const char* name;
    GUID iid;
    bool inspectable;  // IInspectable's six methods first, else IUnknown's three
    // Counts the base's methods too: 7 for an interface with IInspectable's six and one of its
    // own. It is therefore larger than methods.size().
    long method_count;
    // The number beside a name is the slot from the start of the whole vtable, so the first method
    // after IInspectable's has 6, not 0.
    std::vector<std::pair<const char*, long>> methods;  // in the published order
};

// One token gives both the printed name and the member whose slot is taken, so the two cannot
// drift apart. The method must not be overloaded, or taking its address would be ambiguous.
#define SLOT(I, method) \
    std::pair<const char*, long> { #method, slot_of(&wgc::I::method) }
// A macro because the interface is needed both as text and as a type. The SLOT entries after it
// become the elements of the `methods` list, in the order given.
#define DECLARED(I, ...) \
    Declared { \
#I, wgc::I::iid, std::is_base_of_v < IInspectable, wgc::I>, slot_of(&After <wgc::I>::after_last), { \
            __VA_ARGS__ \
        } \
    }

// Each interface's methods as Microsoft publishes them, in vtable order after its base's
// (windows.foundation.idl, windows.graphics.directx.direct3d11.idl,
// windows.graphics.directx.direct3d11.interop.h, Windows.Graphics.Capture.Interop.h,
// windows.graphics.capture.idl of the Windows SDK 10.0.26100; a [propget] X is get_X, a
// [propput] put_X, an [eventadd] add_X, an [eventremove] remove_X).
std::vector<Declared> published() {
    // The order within a row is what is tested: the k-th entry has to sit k slots after the base's
    // methods. An interface added to the header needs a row here too, or the comparison of the two
    // sets in check_interfaces() fails.
    return {
        DECLARED(IClosable, SLOT(IClosable, Close)),
        DECLARED(IDirect3DDevice, SLOT(IDirect3DDevice, Trim)),
        DECLARED(IDirect3DSurface, SLOT(IDirect3DSurface, get_Description)),
        DECLARED(IDirect3DDxgiInterfaceAccess, SLOT(IDirect3DDxgiInterfaceAccess, GetInterface)),
        DECLARED(IGraphicsCaptureItemInterop, SLOT(IGraphicsCaptureItemInterop, CreateForWindow),
                 SLOT(IGraphicsCaptureItemInterop, CreateForMonitor)),
        DECLARED(IGraphicsCaptureItem, SLOT(IGraphicsCaptureItem, get_DisplayName),
                 SLOT(IGraphicsCaptureItem, get_Size), SLOT(IGraphicsCaptureItem, add_Closed),
                 SLOT(IGraphicsCaptureItem, remove_Closed)),
        DECLARED(IDirect3D11CaptureFrame, SLOT(IDirect3D11CaptureFrame, get_Surface),
                 SLOT(IDirect3D11CaptureFrame, get_SystemRelativeTime), SLOT(IDirect3D11CaptureFrame, get_ContentSize)),
        DECLARED(IDirect3D11CaptureFramePool, SLOT(IDirect3D11CaptureFramePool, Recreate),
                 SLOT(IDirect3D11CaptureFramePool, TryGetNextFrame),
                 SLOT(IDirect3D11CaptureFramePool, add_FrameArrived),
                 SLOT(IDirect3D11CaptureFramePool, remove_FrameArrived),
                 SLOT(IDirect3D11CaptureFramePool, CreateCaptureSession),
                 SLOT(IDirect3D11CaptureFramePool, get_DispatcherQueue)),
        DECLARED(IDirect3D11CaptureFramePoolStatics2, SLOT(IDirect3D11CaptureFramePoolStatics2, CreateFreeThreaded)),
        DECLARED(IGraphicsCaptureSession, SLOT(IGraphicsCaptureSession, StartCapture)),
        DECLARED(IGraphicsCaptureSession2, SLOT(IGraphicsCaptureSession2, get_IsCursorCaptureEnabled),
                 SLOT(IGraphicsCaptureSession2, put_IsCursorCaptureEnabled)),
        DECLARED(IGraphicsCaptureSession3, SLOT(IGraphicsCaptureSession3, get_IsBorderRequired),
                 SLOT(IGraphicsCaptureSession3, put_IsBorderRequired)),
        DECLARED(IGraphicsCaptureSession5, SLOT(IGraphicsCaptureSession5, get_MinUpdateInterval),
                 SLOT(IGraphicsCaptureSession5, put_MinUpdateInterval)),
        DECLARED(IGraphicsCaptureSessionStatics, SLOT(IGraphicsCaptureSessionStatics, IsSupported)),
    };
}

// The IID written on the "// IID ..." line above each interface of the header, by interface.
std::map<std::string, std::string> commented_iids(const char* header_path, std::set<std::string>& with_iid) {
    // The header is read as text, line by line, because a comment's IID does not survive
    // compilation. The three patterns below match only their exact spelling, the first two only at
    // the start of a line.
    std::ifstream header(header_path);
    // When the header does not open, the loop ends at once and the map stays empty, so each
    // interface then fails too, with "no comment".
    check(header.good(), std::string("the interfaces' header opens: ") + header_path);
    std::map<std::string, std::string> iids;
    std::string line;
    std::string pending;
    std::string current;
    while (std::getline(header, line)) {
        // A carriage return left on the line would become part of the IID and make it differ from
        // guid_text()'s.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("// IID ", 0) == 0) {
            // The prefix "// IID " is seven characters long; the rest of the line is taken as it
            // stands, trailing spaces included.
            pending = line.substr(7);
        } else if (line.rfind("struct ", 0) == 0 && line.find(" : ") != std::string::npos) {
            // In "struct IClosable : IInspectable" the name starts at 7 and the next space is at
            // 16, so nine characters are taken: "IClosable". A struct without " : " is passed
            // over, which leaves out plain value types and forward declarations.
            current = line.substr(7, line.find(' ', 7) - 7);
            if (!pending.empty()) iids[current] = pending;
            // Cleared after use, so that an interface without a comment of its own does not
            // inherit the IID of the one before.
            pending.clear();
        } else if (line.find("static constexpr GUID iid") != std::string::npos) {
            // Credited to the last struct with a base seen above, so an interface is recorded here
            // whether or not it has an IID comment. Comparing this set with the map is what finds
            // a missing comment.
            with_iid.insert(current);
        }
    }
    return iids;
}

// Compares three sources: the header's comments, the compiled declarations and the hand-written
// table. An error in one of them shows up as a disagreement with another.
void check_interfaces() {
    std::set<std::string> with_iid;
    const auto iids = commented_iids(VANTOR_WGC_INTERFACES_HEADER, with_iid);
    std::set<std::string> checked;
    for (const Declared& d : published()) {
        checked.insert(d.name);
        const auto commented = iids.find(d.name);
        // The test against end() comes first because the && then keeps a missing entry from being
        // dereferenced.
        check(commented != iids.end() && commented->second == guid_text(d.iid),
              std::string(d.name) + ": IID " + guid_text(d.iid) + " as its comment gives it (" +
                  (commented == iids.end() ? "no comment" : commented->second) + ")");
        // IInspectable adds three methods to IUnknown's three. An inspectable interface with two
        // methods of its own must have them in slots 6 and 7, and a method_count of 8.
        const long base = d.inspectable ? 6 : 3;
        bool in_order = true;
        for (std::size_t k = 0; k < d.methods.size(); ++k) {
            in_order = in_order && d.methods[k].second == base + static_cast<long>(k);
        }
        // The order alone would not notice a method declared after the listed ones; the count
        // does, since After's slot moves up by one.
        check(in_order && d.method_count == base + static_cast<long>(d.methods.size()),
              std::string(d.name) + ": " + std::to_string(d.method_count) + " methods, the published " +
                  std::to_string(d.methods.size()) + " in order after " +
                  (d.inspectable ? "IInspectable's" : "IUnknown's"));
    }
    // Every interface of the header is in the table above, with its IID's comment.
    check(with_iid == checked, "every interface of the header is checked (" + std::to_string(with_iid.size()) +
                                   " declared, " + std::to_string(checked.size()) + " checked)");
    // Sizes are enough here: each name in the table was looked up in `iids` above, so with those
    // checks passed equal sizes leave no room for a stray comment.
    check(iids.size() == with_iid.size(), "every interface of the header has its IID's comment");
}

// --- 2. The region read-back ---

// A picture whose every pixel says where it is: blue the column, green the row (both mod 256), red
// their high bits and the picture's number, the fourth byte the picture's number.
std::uint32_t picture(int seed, int x, int y) {
    // Worked example: picture(2, 300, 5) has blue 300 & 0xFF = 0x2C, green 0x05, red 1 ^ 0x4A =
    // 0x4B and fourth byte 0x02, which makes 0x024B052C.
    const std::uint32_t b = static_cast<std::uint32_t>(x) & 0xFF;
    const std::uint32_t g = static_cast<std::uint32_t>(y) & 0xFF;
    // The column's high bits go to the low four bits and the row's to the high four, so positions
    // stay distinct up to 4096 x 4096, well above the 1920 x 1080 used here. The exclusive or with
    // the picture's number changes the value without merging two positions.
    const std::uint32_t r = ((static_cast<std::uint32_t>(x) >> 8) | (static_cast<std::uint32_t>(y) >> 8) << 4) ^
                            (static_cast<std::uint32_t>(seed) * 0x25 & 0xFF);
    // Picture numbers that differ modulo 256 differ here at each pixel, so a pixel left over from
    // another picture is caught even at the right position.
    const std::uint32_t a = static_cast<std::uint32_t>(seed) & 0xFF;
    // On a little-endian machine the bytes lie in memory as blue, green, red and the fourth, which
    // is the order of a B8G8R8A8 texture.
    return b | g << 8 | r << 16 | a << 24;
}

// Rows follow each other without padding, so the pitch to give Direct3D with this buffer is width
// * 4.
std::vector<std::uint32_t> picture_pixels(int seed, int width, int height) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(y) * width + x] = picture(seed, x, y);
    }
    return pixels;
}

// Gives null after recording a failed check when the texture cannot be made, so callers test the
// result and skip their case without reporting it again. The bytes written are the same for any
// `format`, which has to be one of four bytes a pixel.
ComPtr<ID3D11Texture2D> make_texture(ID3D11Device* device, int width, int height, int seed,
                                     DXGI_FORMAT format = DXGI_FORMAT_B8G8R8A8_UNORM) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<UINT>(width);
    desc.Height = static_cast<UINT>(height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    // Default usage lets redraw() update the texture later with UpdateSubresource, and leaves it
    // unmappable by the CPU, so its pixels can only be had through a copy to a staging texture.
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    // Has to live until CreateTexture2D returns, which copies the initial data during the call.
    const auto pixels = picture_pixels(seed, width, height);
    D3D11_SUBRESOURCE_DATA data{};
    data.pSysMem = pixels.data();
    data.SysMemPitch = static_cast<UINT>(width) * 4;
    ComPtr<ID3D11Texture2D> texture;
    const HRESULT made = device->CreateTexture2D(&desc, &data, &texture);
    if (FAILED(made)) {
        check(false, "ID3D11Device::CreateTexture2D " + std::to_string(width) + " x " + std::to_string(height));
        return nullptr;
    }
    return texture;
}

// Changes the contents and keeps the texture object, so a reader that remembered a texture by its
// pointer would be caught handing out old pixels.
void redraw(ID3D11Device* device, ID3D11Texture2D* texture, int seed) {
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    const auto pixels = picture_pixels(seed, static_cast<int>(desc.Width), static_cast<int>(desc.Height));
    ComPtr<ID3D11DeviceContext> context;
    // A device has one immediate context, and commands on it run in order, so a copy issued there
    // after this update sees the new picture.
    device->GetImmediateContext(&context);
    context->UpdateSubresource(texture, 0, nullptr, pixels.data(), desc.Width * 4, 0);
}

// The pixels of `area` (rows `pitch` bytes apart from `first`) that are not picture `seed` at
// `origin` + the area's place.
long wrong_pixels(const std::uint8_t* first, std::size_t pitch, const Area& area, int seed, int origin_x,
                  int origin_y) {
    // `first` already points at the area's top left pixel, so memory is walked from 0 while the
    // picture's coordinates add the origin and the area's place. For a client area at 5,31 and the
    // area 95,0, the pixel in column 0 of row 3 must be picture(seed, 100, 34).
    long wrong = 0;
    for (int y = 0; y < area.height; ++y) {
        // Rows are stepped by the pitch handed over and not by the area's width, as a mapped row
        // may be longer than the pixels asked for.
        const std::uint8_t* row = first + static_cast<std::size_t>(y) * pitch;
        for (int x = 0; x < area.width; ++x) {
            std::uint32_t got = 0;
            // Copied out because a byte pointer promises neither the alignment nor the type of a
            // 32-bit integer.
            std::memcpy(&got, row + static_cast<std::size_t>(x) * 4, 4);
            // The comparison adds 1 for a wrong pixel and 0 for a right one.
            wrong += got != picture(seed, origin_x + area.x + x, origin_y + area.y + y);
        }
    }
    return wrong;
}

std::string area_text(const Area& a) {
    return std::to_string(a.x) + "," + std::to_string(a.y) + " " + std::to_string(a.width) + "x" +
           std::to_string(a.height);
}

// What read() handed over: per area, its pixels that are wrong (-1: not handed over).
std::vector<long> read_areas(RegionReadback& readback, ID3D11Texture2D* texture, const Area& client,
                             const std::vector<Area>& areas, int seed) {
    // Starting at -1 keeps an area that was never handed over apart from one with no wrong pixels;
    // both -1 and a positive count fail the callers' test for 0.
    std::vector<long> wrong(areas.size(), -1);
    // The pixels are compared inside the callback, so no pointer into the mapping is kept after
    // the read.
    readback.read(texture, client.x, client.y, client.width, client.height, areas,
                  [&](std::size_t i, const std::uint8_t* first, std::size_t pitch) {
                      wrong.at(i) = wrong_pixels(first, pitch, areas[i], seed, client.x, client.y);
                  });
    return wrong;
}

// The four probe lines of loading detection in a client area of `width` x `height`.
std::vector<Area> probe_lines(int width, int height) {
    // Whole lines, one pixel thick, their places rounded down. For 190 x 80 they are column 95,
    // row 40, column 174 (from 174.8) and row 70 (from 70.4). They cross, so the areas of one
    // request overlap.
    return {{width / 2, 0, 1, height},
            {0, height / 2, width, 1},
            {static_cast<int>(width * 0.92), 0, 1, height},
            {0, static_cast<int>(height * 0.88), width, 1}};
}

// One RegionReadback goes through good requests, a redraw and refused requests in turn, so state
// left behind by one step can spoil the next and be seen. The texture of the redraw is used again
// at the very end.
void check_region_readback(ID3D11Device* device) {
    struct Case {
        const char* what;
        int texture_width;
        int texture_height;
        Area client;  // within the texture
        std::vector<Area> areas;
    };
    // 203 pixels are 812 bytes, not a multiple of 16, so a driver that aligns its rows pads them
    // and a mix-up of pitch and width shows. The second case's client area ends at 13 + 190 = 203
    // and 37 + 80 = 117, exactly the texture's size. The order matters too: the client size
    // changes between cases while the read-back stays the same.
    const std::vector<Case> cases = {
        {"the probe lines of a client area inside a window's frame", 203, 117, {5, 31, 190, 80}, probe_lines(190, 80)},
        {"corners, the last row and the last column, at the texture's edges",
         203,
         117,
         {13, 37, 190, 80},
         {{0, 0, 1, 1}, {189, 0, 1, 1}, {0, 79, 1, 1}, {189, 79, 1, 1}, {0, 79, 190, 1}, {189, 0, 1, 80}}},
        {"odd sizes and overlapping areas",
         203,
         117,
         {0, 0, 203, 117},
         {{3, 5, 7, 9}, {17, 2, 33, 1}, {1, 1, 1, 77}, {10, 10, 21, 21}, {15, 15, 21, 21}, {202, 116, 1, 1}}},
        {"the whole client area", 203, 117, {7, 9, 181, 101}, {{0, 0, 181, 101}}},
        {"the whole texture at 1920 x 1080", 1920, 1080, {0, 0, 1920, 1080}, {{0, 0, 1920, 1080}}},
        {"the probe lines at 1920 x 1080", 1920, 1080, {0, 0, 1920, 1080}, probe_lines(1920, 1080)},
        {"no areas", 203, 117, {0, 0, 203, 117}, {}},
    };
    // One read-back for all: its staging texture is made again as the client size changes.
    RegionReadback readback(device);
    // Goes up after each case compared, so pixels left in the staging texture by the case before
    // count as wrong.
    int seed = 1;
    for (const Case& c : cases) {
        const auto texture = make_texture(device, c.texture_width, c.texture_height, seed);
        // make_texture() has already recorded the failure.
        if (!texture) continue;
        std::vector<long> wrong;
        try {
            // An exception becomes one failed check, and the remaining cases still run with the
            // same read-back.
            wrong = read_areas(readback, texture.Get(), c.client, c.areas, seed);
        } catch (const std::exception& e) {
            check(false, std::string(c.what) + ": " + e.what());
            continue;
        }
        std::string detail;
        // With no areas the loop does not run and this stays true: that case asks only that the
        // read ends without throwing.
        bool exact = true;
        for (std::size_t i = 0; i < wrong.size(); ++i) {
            exact = exact && wrong[i] == 0;
            // The failing areas alone are named, each with its count; a count of -1 means the area
            // was never handed over.
            if (wrong[i] != 0) detail += " " + area_text(c.areas[i]) + ": " + std::to_string(wrong[i]) + " wrong";
        }
        check(exact, std::string(c.what) + ": exactly the texture's pixels" + detail);
        ++seed;
    }

    // The same texture drawn anew: the areas show the new picture, and only they were copied
    // (the staging texture still holds the old picture elsewhere).
    const auto texture = make_texture(device, 203, 117, 10);
    // The three reads of this texture use the same client area, so the staging texture is not made
    // again between them. The redraw check relies on that: a new staging texture would not hold
    // the old picture.
    const Area whole{0, 0, 203, 117};
    const Area first{10, 10, 5, 5};
    const Area second{100, 50, 5, 5};
    if (texture) {
        // Leaves picture 10 at `first` in the staging texture, which the read after the redraw
        // then looks for.
        const auto before = read_areas(readback, texture.Get(), whole, {first}, 10);
        redraw(device, texture.Get(), 11);
        // Both stay -1 when the callback does not run, so the two checks below fail instead of
        // passing on nothing.
        long old_left = -1;
        long new_read = -1;
        readback.read(texture.Get(), 0, 0, 203, 117, std::vector<Area>{second},
                      [&](std::size_t, const std::uint8_t* bits, std::size_t pitch) {
                          new_read = wrong_pixels(bits, pitch, second, 11, 0, 0);
                          // The first area's place in the same mapping, untouched by this read.
                          const std::uint8_t* first_place = bits -
                                                            static_cast<std::size_t>(second.y - first.y) * pitch -
                                                            static_cast<std::size_t>(second.x - first.x) * 4;
                          // From 100,50 to 10,10 the pointer went back 40 rows and 90 pixels, or
                          // 360 bytes. Picture 10 there, although the texture now shows picture
                          // 11, proves that this place was not copied again.
                          old_left = wrong_pixels(first_place, pitch, first, 10, 0, 0);
                      });
        // `before` must be a single 0: one area, handed over, with no wrong pixel. Without it the
        // old picture could not be expected in the staging texture either.
        check(before == std::vector<long>{0} && new_read == 0, "a texture drawn anew reads anew");
        check(old_left == 0, "a read copies its areas only (the staging texture keeps the rest)");
    }

    // Requests out of bounds are refused before anything is copied; the next read still works.
    struct Refused {
        const char* what;
        Area client;
        Area area;
        DXGI_FORMAT format;
    };
    // Each row breaks one rule and keeps the others: 95 + 6 = 101 passes a client width of 100, -1
    // lies above the top, a width of 0 is empty, 110 + 100 = 210 passes the texture's 203, and the
    // last has everything in range but the pixel format.
    const Refused refused[] = {
        {"an area past the client area's right edge", {0, 0, 100, 100}, {95, 0, 6, 1}, DXGI_FORMAT_B8G8R8A8_UNORM},
        {"an area above the client area", {0, 0, 100, 100}, {0, -1, 1, 1}, DXGI_FORMAT_B8G8R8A8_UNORM},
        {"an empty area", {0, 0, 100, 100}, {5, 5, 0, 1}, DXGI_FORMAT_B8G8R8A8_UNORM},
        {"a client area past the texture", {110, 0, 100, 100}, {0, 0, 1, 1}, DXGI_FORMAT_B8G8R8A8_UNORM},
        {"a texture of R8G8B8A8 pixels", {0, 0, 100, 100}, {0, 0, 1, 1}, DXGI_FORMAT_R8G8B8A8_UNORM},
    };
    for (const Refused& r : refused) {
        const auto source = make_texture(device, 203, 117, 3, r.format);
        if (!source) continue;
        bool thrown = false;
        bool used = false;
        // Only std::invalid_argument counts as a refusal, which sets a bad request apart from a
        // failing Direct3D call reported in another way.
        try {
            readback.read(source.Get(), r.client.x, r.client.y, r.client.width, r.client.height,
                          std::vector<Area>{r.area},
                          [&](std::size_t, const std::uint8_t*, std::size_t) { used = true; });
        } catch (const std::invalid_argument&) {
            thrown = true;
        }
        // Throwing is not enough: a callback that had already run would have given the caller
        // pixels from a request that was then refused.
        check(thrown && !used, std::string(r.what) + " is refused");
    }
    if (texture) {
        // Picture 11, as redraw() left it; four zeros for the four probe lines.
        check(read_areas(readback, texture.Get(), whole, probe_lines(203, 117), 11) == std::vector<long>(4, 0),
              "a read after refused ones");
    }
}

// --- 3. The WGC reader with stand-in Windows Runtime objects ---

// What the stand-ins were asked and did, and what the next scenario makes them do.
struct World {
    // Injected faults.
    std::string failing_call;           // this call returns INJECTED
    const GUID* refused_iid = nullptr;  // QueryInterface refuses this interface
    bool unsupported = false;           // IsSupported answers false
    bool compositor_draws = true;       // a frame is drawn when the capture starts and when the pool is made again
    // Counts.
    int live_objects = 0;
    // Counts successful calls only, since an injected failure returns before it. A balanced run
    // therefore has this equal to ro_uninitialized, also when both are 0.
    int ro_initialized = 0;
    int ro_uninitialized = 0;
    int sessions_made = 0;
    // A session counts once however often it is closed, so closing one twice cannot make up for
    // another left open. Pools and frames are counted the same way.
    int sessions_closed = 0;
    int pools_made = 0;
    int pools_closed = 0;
    int pools_recreated = 0;
    // Frames actually given out; an empty pool's null answer does not count, nor does a frame
    // dropped when the pool is made again.
    int frames_handed = 0;
    int frames_closed = 0;
    int devices_closed = 0;
    // The last session's settings.
    bool started = false;
    // This and the border start at 1, so that a 0 found later can only come from the reader's own
    // put call.
    boolean cursor_captured = 1;
    boolean border_required = 1;
    // In units of 100 ns, as a TimeSpan counts: 10'000 is 1 ms.
    INT64 min_update_interval = 0;
    INT32 pool_buffers = 0;
    wgc::DirectXPixelFormat pool_format{};
    // Set when the pool is made and again at each successful Recreate.
    wgc::SizeInt32 pool_size{};
    // The picture the compositor draws next.
    int seed = 1;
};
World world;
// check_each_failure() spells this value out again in the messages it expects, so the two change
// together.
constexpr HRESULT INJECTED = static_cast<HRESULT>(0x8000FFFFL);  // E_UNEXPECTED

// The names are those used in the reader's messages, compared by content. A name misspelt in the
// table injects nothing, and the case then fails because the expected message does not come.
bool fails(const char* call) { return world.failing_call == call; }

// IUnknown and IInspectable for a stand-in implementing the interfaces Is.
template <typename First, typename... Rest>
class StandIn : public First, public Rest... {
public:
    // Objects start with one reference, the maker's, which is passed to the caller or dropped by
    // hand_over().
    StandIn() { ++world.live_objects; }
    // Virtual so that `delete this` in Release() runs the derived class's destructor as well;
    // without it the textures and devices held there would leak.
    virtual ~StandIn() { --world.live_objects; }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        // The refusal is tested before any match, so a refused interface is left out even when the
        // object implements it.
        if (world.refused_iid == nullptr || !IsEqualGUID(iid, *world.refused_iid)) {
            // First answers for IUnknown as well, so an object gives the same IUnknown pointer
            // each time, which is how COM tells identity. The casts matter: each interface base
            // has its own vtable pointer at its own offset, and the fold below goes through the
            // rest until one matches.
            if (IsEqualGUID(iid, First::iid) || IsEqualGUID(iid, __uuidof(IUnknown)) ||
                IsEqualGUID(iid, __uuidof(IInspectable))) {
                *out = static_cast<First*>(this);
            }
            ((*out == nullptr && IsEqualGUID(iid, Rest::iid) ? (*out = static_cast<Rest*>(this)) : nullptr), ...);
        }
        if (*out == nullptr) return E_NOINTERFACE;
        // The pointer given out carries a reference of its own, which the caller releases.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the member is gone after `delete this`.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    // These three have no `override`, so that the template also fits an interface derived straight
    // from IUnknown, where they override nothing.
    HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) { return E_NOTIMPL; }

private:
    ULONG references_ = 1;
};

// Hands `object`'s interface `iid` to `out` and drops the maker's reference.
template <typename T>
HRESULT hand_over(T* object, REFIID iid, void** out) {
    // The object goes from one reference to two and back to one, the caller's. When the interface
    // is refused it goes from one to zero and deletes itself, so the failure leaves nothing
    // behind.
    const HRESULT result = object->QueryInterface(iid, out);
    object->Release();
    return result;
}

// Wraps the real Direct3D device, so that StandInPoolStatics can get it back from the Windows
// Runtime pointer and make textures on the very device the reader reads with.
class StandInDevice final : public StandIn<wgc::IDirect3DDevice, wgc::IClosable> {
public:
    explicit StandInDevice(IDXGIDevice* dxgi) { dxgi->QueryInterface(__uuidof(ID3D11Device), &d3d); }
    HRESULT STDMETHODCALLTYPE Trim() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override {
        // Counts each call, without a closed flag, so the tear-down check's demand for exactly 1
        // also catches a device closed twice.
        ++world.devices_closed;
        return S_OK;
    }
    ComPtr<ID3D11Device> d3d;
};

// The way from a frame to its pixels: the reader asks this object for
// IDirect3DDxgiInterfaceAccess, and through that for the texture.
class StandInSurface final : public StandIn<wgc::IDirect3DSurface, wgc::IDirect3DDxgiInterfaceAccess, wgc::IClosable> {
public:
    explicit StandInSurface(ComPtr<ID3D11Texture2D> texture) : texture_(std::move(texture)) {}
    HRESULT STDMETHODCALLTYPE get_Description(wgc::Direct3DSurfaceDescription*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** p) override {
        if (fails("IDirect3DDxgiInterfaceAccess::GetInterface(ID3D11Texture2D)")) return INJECTED;
        return texture_->QueryInterface(iid, p);
    }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

private:
    ComPtr<ID3D11Texture2D> texture_;
};

// Carries two sizes that may differ: the texture has the size the pool had when it was drawn, the
// content size is the window's at that moment. Their difference is how a resize becomes visible to
// the reader.
class StandInFrame final : public StandIn<wgc::IDirect3D11CaptureFrame, wgc::IClosable> {
public:
    StandInFrame(ComPtr<ID3D11Texture2D> texture, wgc::SizeInt32 content)
        : texture_(std::move(texture)), content_(content) {}
    HRESULT STDMETHODCALLTYPE get_Surface(wgc::IDirect3DSurface** value) override {
        // Each successful call makes a new surface over the same texture, its one reference passed
        // to the caller.
        if (fails("IDirect3D11CaptureFrame::get_Surface")) return INJECTED;
        *value = new StandInSurface(texture_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(wgc::TimeSpan*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ContentSize(wgc::SizeInt32* value) override {
        if (fails("IDirect3D11CaptureFrame::get_ContentSize")) return INJECTED;
        *value = content_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        // Tested before the flag is set, so the first Close() of a frame counts and later ones do
        // not.
        world.frames_closed += closed_ ? 0 : 1;
        closed_ = true;
        return S_OK;
    }

private:
    ComPtr<ID3D11Texture2D> texture_;
    wgc::SizeInt32 content_;
    bool closed_ = false;
};

// The whole window with its frame and title bar, not the client area; pools and content sizes are
// in this measure.
wgc::SizeInt32 window_size(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return {r.right - r.left, r.bottom - r.top};
}

class StandInPool;
// Lets the tests draw a frame by hand. It owns nothing: the pool's constructor sets it and its
// destructor clears it, so it is null before the first session and after the tear-down.
StandInPool* current_pool = nullptr;

// Settings are stored in `world` and not in the object, so the tests can read them without holding
// the session and even after it is gone.
class StandInSession final
    : public StandIn<wgc::IGraphicsCaptureSession, wgc::IGraphicsCaptureSession2, wgc::IGraphicsCaptureSession3,
                     wgc::IGraphicsCaptureSession5, wgc::IClosable> {
public:
    // The callback stands for the pool, whose class is not yet defined at this point.
    explicit StandInSession(std::function<void()> on_start) : on_start_(std::move(on_start)) { ++world.sessions_made; }
    HRESULT STDMETHODCALLTYPE StartCapture() override {
        if (fails("IGraphicsCaptureSession::StartCapture")) return INJECTED;
        world.started = true;
        // Runs before StartCapture returns, so with compositor_draws set a frame is already
        // waiting at the reader's first look.
        on_start_();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(boolean* value) override {
        *value = world.cursor_captured;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(boolean value) override {
        if (fails("IGraphicsCaptureSession2::put_IsCursorCaptureEnabled")) return INJECTED;
        world.cursor_captured = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsBorderRequired(boolean* value) override {
        *value = world.border_required;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsBorderRequired(boolean value) override {
        // Fails with a different code from the other calls, as a system would that denies the
        // request. The table expects no message for it: the capture goes on with the border.
        if (fails("IGraphicsCaptureSession3::put_IsBorderRequired")) return E_ACCESSDENIED;
        world.border_required = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_MinUpdateInterval(wgc::TimeSpan* value) override {
        value->Duration = world.min_update_interval;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_MinUpdateInterval(wgc::TimeSpan value) override {
        // Again a code of its own, and again a failure that must not stop the capture.
        if (fails("IGraphicsCaptureSession5::put_MinUpdateInterval")) return E_INVALIDARG;
        world.min_update_interval = value.Duration;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        world.sessions_closed += closed_ ? 0 : 1;
        closed_ = true;
        return S_OK;
    }

private:
    std::function<void()> on_start_;
    bool closed_ = false;
};

// The frame pool and, behind it, the compositor: draw() puts a frame of the window's picture in
// the pool, in a texture of the pool's size, as the window is now.
class StandInPool final : public StandIn<wgc::IDirect3D11CaptureFramePool, wgc::IClosable> {
public:
    StandInPool(ComPtr<ID3D11Device> device, HWND window, wgc::SizeInt32 size)
        : device_(std::move(device)), window_(window), size_(size) {
        ++world.pools_made;
        // The newest pool becomes the one that the tests draw into.
        current_pool = this;
    }
    ~StandInPool() override {
        // Compared first because a newer pool may already have taken the place; clearing it
        // without the test would cut the tests off from that one.
        if (current_pool == this) current_pool = nullptr;
    }
    // The two queues are filled and emptied together, so that the same position in both is the
    // same frame. The picture number is read now, so a test sets world.seed before it draws, and a
    // later change does not touch frames already queued.
    void draw() {
        frames_.push_back(make_texture(device_.Get(), size_.Width, size_.Height, world.seed));
        contents_.push_back(window_size(window_));
    }
    HRESULT STDMETHODCALLTYPE Recreate(wgc::IDirect3DDevice*, wgc::DirectXPixelFormat, INT32,
                                       wgc::SizeInt32 size) override {
        // A failed call leaves the size and the waiting frames as they were.
        if (fails("IDirect3D11CaptureFramePool::Recreate")) return INJECTED;
        ++world.pools_recreated;
        // Frames drawn at the old size are dropped. They were never handed out, so the balance of
        // frames handed and closed is not disturbed.
        frames_.clear();
        contents_.clear();
        size_ = size;
        world.pool_size = size;
        if (world.compositor_draws) draw();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetNextFrame(wgc::IDirect3D11CaptureFrame** result) override {
        if (fails("IDirect3D11CaptureFramePool::TryGetNextFrame")) return INJECTED;
        *result = nullptr;
        // No frame yet is a success with a null result, as in WGC itself, so the reader must test
        // the pointer as well as the HRESULT.
        if (frames_.empty()) return S_OK;
        *result = new StandInFrame(frames_.front(), contents_.front());
        // The frame made above holds its own reference to the texture, so it outlives this entry.
        frames_.pop_front();
        contents_.pop_front();
        ++world.frames_handed;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_FrameArrived(IUnknown*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_FrameArrived(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateCaptureSession(wgc::IGraphicsCaptureItem*,
                                                   wgc::IGraphicsCaptureSession** result) override {
        // The session's callback keeps a bare pointer to this pool and no reference, so
        // StartCapture must be called while the pool is alive.
        if (fails("IDirect3D11CaptureFramePool::CreateCaptureSession")) return INJECTED;
        *result = new StandInSession([this] {
            if (world.compositor_draws) draw();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Close() override {
        world.pools_closed += closed_ ? 0 : 1;
        closed_ = true;
        return S_OK;
    }

private:
    ComPtr<ID3D11Device> device_;
    HWND window_;
    wgc::SizeInt32 size_;
    std::deque<ComPtr<ID3D11Texture2D>> frames_;
    std::deque<wgc::SizeInt32> contents_;
    bool closed_ = false;
};

// Answers with the window's size at the moment of the call, not the size when the item was made.
class StandInItem final : public StandIn<wgc::IGraphicsCaptureItem> {
public:
    explicit StandInItem(HWND window) : window(window) {}
    HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Size(wgc::SizeInt32* value) override {
        if (fails("IGraphicsCaptureItem::get_Size")) return INJECTED;
        *value = window_size(window);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_Closed(IUnknown*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_Closed(EventRegistrationToken) override { return E_NOTIMPL; }
    const HWND window;
};

class StandInSessionStatics final : public StandIn<wgc::IGraphicsCaptureSessionStatics> {
public:
    HRESULT STDMETHODCALLTYPE IsSupported(boolean* result) override {
        // An error and a plain "no" are two different answers, this one through the HRESULT and
        // the other through the value; check_each_failure() has a row and a message for each.
        if (fails("GraphicsCaptureSession::IsSupported")) return INJECTED;
        *result = world.unsupported ? 0 : 1;
        return S_OK;
    }
};

class StandInItemInterop final : public StandIn<wgc::IGraphicsCaptureItemInterop> {
public:
    HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID riid, void** result) override {
        *result = nullptr;
        if (fails("IGraphicsCaptureItemInterop::CreateForWindow")) return INJECTED;
        // A window destroyed between being found and being captured is refused here.
        if (IsWindow(window) == 0) return E_INVALIDARG;
        return hand_over(new StandInItem(window), riid, result);
    }
    HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR, REFIID, void**) override { return E_NOTIMPL; }
};

class StandInPoolStatics final : public StandIn<wgc::IDirect3D11CaptureFramePoolStatics2> {
public:
    // Notes the arguments for the tests before making the pool. The cast back to StandInDevice
    // holds because stand_in_create_direct3d_device() makes the devices these readers use; a
    // pointer to any other implementation would be misread.
    HRESULT STDMETHODCALLTYPE CreateFreeThreaded(wgc::IDirect3DDevice* device, wgc::DirectXPixelFormat format,
                                                 INT32 buffers, wgc::SizeInt32 size,
                                                 wgc::IDirect3D11CaptureFramePool** result) override {
        if (fails("Direct3D11CaptureFramePool::CreateFreeThreaded")) return INJECTED;
        world.pool_format = format;
        world.pool_buffers = buffers;
        world.pool_size = size;
        // The window is the one whose item was made last: the only one a reader captures.
        *result = new StandInPool(static_cast<StandInDevice*>(device)->d3d, last_window, size);
        return S_OK;
    }
    // Set by open_window() for each window it makes, so a scenario has to open its window before
    // the read that starts a session.
    static HWND last_window;
};
HWND StandInPoolStatics::last_window = nullptr;

HRESULT WINAPI stand_in_ro_initialize(RO_INIT_TYPE type) {
    // The injected failure comes before the count, so no balancing uninitialise call is expected
    // after it.
    if (fails("RoInitialize")) return INJECTED;
    // Anything but the multithreaded apartment is refused, which makes the reader's choice part of
    // the test.
    if (type != RO_INIT_MULTITHREADED) return E_INVALIDARG;
    ++world.ro_initialized;
    return S_OK;
}
void WINAPI stand_in_ro_uninitialize() { ++world.ro_uninitialized; }
// The HSTRING given out is just the caller's own character pointer. It works only together with
// stand_in_get_activation_factory(), which casts it back; the text must be null-terminated, as the
// length is ignored, and must outlive the handle.
HRESULT WINAPI stand_in_create_string_reference(PCWSTR text, UINT32, HSTRING_HEADER*, HSTRING* string) {
    *string = reinterpret_cast<HSTRING>(const_cast<wchar_t*>(text));
    return S_OK;
}
HRESULT WINAPI stand_in_get_activation_factory(HSTRING class_id, REFIID iid, void** factory) {
    const std::wstring name = reinterpret_cast<const wchar_t*>(class_id);
    *factory = nullptr;
    // The class name becomes part of the fault's name, so the three factories can fail one by one.
    // Narrowing character by character is right for these names because they are plain ASCII.
    if (fails(("RoGetActivationFactory(" + std::string(name.begin(), name.end()) + ")").c_str())) return INJECTED;
    if (name == wgc::CAPTURE_SESSION_CLASS) return hand_over(new StandInSessionStatics, iid, factory);
    if (name == wgc::CAPTURE_ITEM_CLASS) return hand_over(new StandInItemInterop, iid, factory);
    if (name == wgc::FRAME_POOL_CLASS) return hand_over(new StandInPoolStatics, iid, factory);
    // The system's answer for a class it does not know, so a misspelt class name in the reader
    // fails here too.
    return REGDB_E_CLASSNOTREG;
}
HRESULT WINAPI stand_in_d3d11_create_device(IDXGIAdapter* adapter, D3D_DRIVER_TYPE type, HMODULE software, UINT flags,
                                            const D3D_FEATURE_LEVEL* levels, UINT level_count, UINT version,
                                            ID3D11Device** device, D3D_FEATURE_LEVEL* level,
                                            ID3D11DeviceContext** context) {
    // Without a fault the call goes to the real function, so the reader works on a real device and
    // context and only the Windows Runtime side is imitated.
    if (fails("D3D11CreateDevice")) return INJECTED;
    return D3D11CreateDevice(adapter, type, software, flags, levels, level_count, version, device, level, context);
}
HRESULT WINAPI stand_in_create_direct3d_device(IDXGIDevice* dxgi, IInspectable** device) {
    *device = nullptr;
    if (fails("CreateDirect3D11DeviceFromDXGIDevice")) return INJECTED;
    // Starts with one reference, which becomes the caller's. The cast below picks IDirect3DDevice
    // on the way to IInspectable because StandInDevice has two such bases and a direct conversion
    // would be ambiguous.
    auto* made = new StandInDevice(dxgi);
    *device = static_cast<wgc::IDirect3DDevice*>(made);
    return S_OK;
}

// Returned by value, so a test can blank one entry, as check_each_failure() does, without
// affecting the next run.
WgcEntryPoints stand_in_entry_points() {
    WgcEntryPoints entry;
    entry.ro_initialize = stand_in_ro_initialize;
    entry.ro_uninitialize = stand_in_ro_uninitialize;
    entry.ro_get_activation_factory = stand_in_get_activation_factory;
    entry.create_string_reference = stand_in_create_string_reference;
    entry.d3d11_create_device = stand_in_d3d11_create_device;
    entry.create_direct3d_device = stand_in_create_direct3d_device;
    return entry;
}

// The game window: a client area of `width` x `height` in a frame with a title bar.
LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcW(window, message, wparam, lparam);
}

// Ten rounds with 10 ms between them, about 100 ms in all, because a window's answer to a resize
// or a minimise may arrive some time after the call. One pass over the queue could end before it.
void pump() {
    for (int round = 0; round < 10; ++round) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(10);
    }
}

HWND open_window(int width, int height) {
    // The class lasts for the whole process and can be registered only once; a failed attempt
    // leaves this false, so the next window tries again.
    static bool registered = false;
    if (!registered) {
        WNDCLASSW cls{};
        cls.lpfnWndProc = window_proc;
        cls.hInstance = GetModuleHandleW(nullptr);
        cls.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        cls.lpszClassName = L"VantorWgcTest";
        registered = RegisterClassW(&cls) != 0;
    }
    // Goes in as the client area and comes out as the whole window, with left and top negative or
    // zero. The width and height passed on are therefore differences of the edges.
    RECT frame{0, 0, width, height};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    const HWND window = CreateWindowExW(0, L"VantorWgcTest", L"Diablo II: Resurrected", WS_OVERLAPPEDWINDOW, 60, 40,
                                        frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                        GetModuleHandleW(nullptr), nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    // Lets the window reach its final size before a test measures it or a reader looks for it.
    pump();
    StandInPoolStatics::last_window = window;
    return window;
}

void resize_client(HWND window, int width, int height) {
    RECT frame{0, 0, width, height};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    // Position, stacking and focus stay as they are, so the size is the only thing the reader sees
    // change.
    SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    pump();
}

// Where the client area lies in the window's frame, as WGC captures it (the window's rectangle
// under Wine, which has no DWM frame bounds).
POINT client_origin(HWND window) {
    // If the client area's corner is at 64,66 on the screen and the window's at 60,40, the result
    // is 4,26: where the client area starts inside a captured frame.
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    RECT frame{};
    GetWindowRect(window, &frame);
    return {origin.x - frame.left, origin.y - frame.top};
}

const char* result_name(ReadResult r) {
    switch (r) {
    case ReadResult::captured:
        return "captured";
    case ReadResult::window_not_found:
        return "window_not_found";
    case ReadResult::capture_failed:
        return "capture_failed";
    }
    // Reached only by a value outside the enumeration. With no default in the switch, the compiler
    // can warn when a result is added without a name.
    return "?";
}

// The wrong pixels of `areas` of the last read, against picture `seed` as the compositor drew it.
long wrong_in_copy(WgcReader& reader, HWND window, const std::vector<Area>& areas, int seed) {
    // Measured afresh from the window itself, independently of the reader, so a wrong offset in
    // the reader shows as wrong pixels.
    const POINT origin = client_origin(window);
    long wrong = 0;
    std::size_t handed = 0;
    try {
        reader.copy(areas, [&](std::size_t i, const std::uint8_t* first, std::size_t pitch) {
            ++handed;
            wrong += wrong_pixels(first, pitch, areas[i], seed, origin.x, origin.y);
        });
    } catch (const std::exception& e) {
        // The check that called this sees just -1, so the reason is printed here.
        std::printf("       %s\n", e.what());
        return -1;
    }
    // The areas handed over are counted because one left out would add no wrong pixels and look
    // like a success.
    return handed == areas.size() ? wrong : -1;
}

// One reader lives through a window's whole life. The counters are not reset in between, so the
// numbers expected at each step include all the steps before it and the order cannot change.
void check_reader_follows_the_window() {
    world = World{};
    // With drawing off, starting the capture yields no frame, and frames come only where the test
    // calls draw().
    world.compositor_draws = false;
    {
        // Made inside a block of its own so that its destructor has run before the tear-down is
        // checked below.
        WgcReader reader(stand_in_entry_points());
        check(world.ro_initialized == 1, "the set-up initialises the Windows Runtime once");
        ClientArea area;
        ReadResult r = reader.read(TITLE, area);
        check(r == ReadResult::window_not_found && world.sessions_made == 0,
              std::string("no window: ") + result_name(r) + ", no session");

        // A window whose compositor has not drawn yet: the capture waits a little, then fails.
        HWND window = open_window(160, 90);
        const auto before = std::chrono::steady_clock::now();
        r = reader.read(TITLE, area);
        const auto waited = std::chrono::steady_clock::now() - before;
        // The lower bound shows that the reader waited for a first frame; the upper one is wide
        // enough for a slow machine and still catches an endless wait.
        check(r == ReadResult::capture_failed && waited >= WgcReader::FIRST_FRAME_WAIT &&
                  waited < std::chrono::seconds(10),
              std::string("no frame yet: ") + result_name(r) + " after " +
                  std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()) + " ms");
        // The pool is expected to have the size of the whole window, frame included, and not the
        // 160 x 90 of the client area.
        const wgc::SizeInt32 frame_size = window_size(window);
        check(
            world.sessions_made == 1 && world.started && world.cursor_captured == 0 && world.border_required == 0 &&
                world.min_update_interval == 10'000 && world.pool_buffers == 2 &&
                world.pool_format == wgc::DirectXPixelFormat::B8G8R8A8UIntNormalized &&
                world.pool_size.Width == frame_size.Width && world.pool_size.Height == frame_size.Height,
            "the session: started, no cursor, no border, 1 ms between frames, two B8G8R8A8 buffers of the window's size");

        // The first frame: the client area's pixels, wherever the frame puts it.
        world.seed = 2;
        // The failed read kept its session and pool, so current_pool is still set and the frame
        // drawn here goes to that same session.
        current_pool->draw();
        // Placed in client coordinates and converted to the screen's for SetCursorPos; the read
        // has to convert it back to 17,23.
        POINT cursor{17, 23};
        ClientToScreen(window, &cursor);
        SetCursorPos(cursor.x, cursor.y);
        r = reader.read(TITLE, area);
        check(r == ReadResult::captured && area.width == 160 && area.height == 90 && area.cursor == ClientPoint{17, 23},
              std::string("a frame: ") + result_name(r) + ", client " + std::to_string(area.width) + " x " +
                  std::to_string(area.height));
        check(wrong_in_copy(reader, window, probe_lines(160, 90), 2) == 0, "the probe lines of the first frame");

        // Nothing drawn since: the last frame again, whatever is asked of it now.
        r = reader.read(TITLE, area);
        // frames_handed is still 1, so the picture comes from the frame kept by the reader. The
        // request is now the whole client area, which the probe lines before it did not cover.
        check(r == ReadResult::captured && world.frames_handed == 1 &&
                  wrong_in_copy(reader, window, {{0, 0, 160, 90}}, 2) == 0,
              "no new frame: the last one again, read whole");

        // Two frames since: the newer one; the older ones go back to the pool.
        world.seed = 3;
        current_pool->draw();
        world.seed = 4;
        current_pool->draw();
        r = reader.read(TITLE, area);
        // The frames were pictures 2, 3 and 4: three handed out, 2 and 3 closed, and 4 still held,
        // so two closed is the right number and not three.
        check(r == ReadResult::captured && wrong_in_copy(reader, window, probe_lines(160, 90), 4) == 0 &&
                  world.frames_handed == 3 && world.frames_closed == 2,
              "two new frames: the newest, the others closed");

        // Resized: the frame of the old size says so; the pool is made again at the new size and
        // the frame the compositor draws into it read.
        world.compositor_draws = true;
        // The frame drawn after this resize has a texture of the old pool size and a content size
        // of the new window. Drawing was switched on before, so that Recreate, which drops that
        // frame, puts picture 5 into the pool again at the new size.
        resize_client(window, 201, 113);
        world.seed = 5;
        current_pool->draw();
        r = reader.read(TITLE, area);
        const wgc::SizeInt32 resized = window_size(window);
        // Exactly one Recreate: more would mean that the reader did not accept the frame of the
        // new size.
        check(r == ReadResult::captured && area.width == 201 && area.height == 113 && world.pools_recreated == 1 &&
                  world.pool_size.Width == resized.Width && world.pool_size.Height == resized.Height,
              std::string("resized: ") + result_name(r) + ", client " + std::to_string(area.width) + " x " +
                  std::to_string(area.height) + ", pool made again " + std::to_string(world.pools_recreated) +
                  " time(s)");
        check(wrong_in_copy(reader, window, probe_lines(201, 113), 5) == 0, "the probe lines after the resize");

        // Minimised, then restored.
        ShowWindow(window, SW_MINIMIZE);
        pump();
        r = reader.read(TITLE, area);
        // A minimised window still exists, so the answer is capture_failed and not
        // window_not_found.
        check(r == ReadResult::capture_failed, std::string("minimised: ") + result_name(r));
        ShowWindow(window, SW_RESTORE);
        pump();
        world.seed = 6;
        current_pool->draw();
        r = reader.read(TITLE, area);
        check(r == ReadResult::captured && wrong_in_copy(reader, window, probe_lines(201, 113), 6) == 0,
              std::string("restored: ") + result_name(r));

        // Closed: the session with it; a new game window gets a new one.
        DestroyWindow(window);
        pump();
        r = reader.read(TITLE, area);
        // The read that finds the window gone is the one that closes its session, so both counts
        // are already 1 while the reader lives on.
        check(r == ReadResult::window_not_found && world.sessions_closed == 1 && world.pools_closed == 1,
              std::string("closed: ") + result_name(r) + ", session and pool closed");
        window = open_window(120, 70);
        // No draw() is needed here: drawing is still on, so starting the new session puts picture
        // 7 in the pool.
        world.seed = 7;
        r = reader.read(TITLE, area);
        check(r == ReadResult::captured && world.sessions_made == 2 && area.width == 120 &&
                  wrong_in_copy(reader, window, probe_lines(120, 70), 7) == 0,
              std::string("a new window: ") + result_name(r) + " through a new session");
        // The window goes first this time, so the reader's destructor has to close a session whose
        // window no longer exists.
        DestroyWindow(window);
        pump();
    }
    // All the balances are needed: an object can be released without having been closed, or closed
    // and never released, and live_objects alone shows only the second.
    check(world.live_objects == 0 && world.ro_uninitialized == 1 && world.sessions_closed == world.sessions_made &&
              world.pools_closed == world.pools_made && world.frames_closed == world.frames_handed &&
              world.devices_closed == 1,
          "the tear-down closes and releases everything (" + std::to_string(world.live_objects) + " objects left)");
}

// One run of the reader, as the program makes it: set up, a window, a frame, a resize, a copy.
// Returns the message of the WgcUnavailable it ended with, or "" when it ended well.
std::string run_reader_once(const WgcEntryPoints& entry) {
    std::string message;
    // Declared outside the try so that it is destroyed on each way out. It stays null when the
    // reader's constructor throws, as no window has been opened by then.
    HWND window = nullptr;
    try {
        WgcReader reader(entry);
        window = open_window(160, 90);
        ClientArea area;
        ReadResult r = reader.read(TITLE, area);
        if (r != ReadResult::captured) message = std::string("first read: ") + result_name(r);
        if (r == ReadResult::captured)
            reader.copy(probe_lines(160, 90), [](std::size_t, const std::uint8_t*, std::size_t) {});
        resize_client(window, 170, 95);
        // Guarded because a first read that made no pool leaves this null. The frame drawn shows
        // the new window size, which brings the reader to Recreate and so reaches the last of the
        // calls that can be made to fail.
        if (current_pool != nullptr) current_pool->draw();
        r = reader.read(TITLE, area);
        // An earlier message is kept, as the first failure is the one the table names.
        if (r != ReadResult::captured && message.empty()) message = std::string("after the resize: ") + result_name(r);
        if (r == ReadResult::captured)
            reader.copy(probe_lines(170, 95), [](std::size_t, const std::uint8_t*, std::size_t) {});
    } catch (const WgcUnavailable& e) {
        // By the time this runs the reader has been destroyed by the unwinding, so its tear-down
        // already shows in the counts that the caller compares.
        message = e.what();
    }
    if (window != nullptr) DestroyWindow(window);
    pump();
    return message;
}

// Runs the same scenario once for each row with one thing going wrong, and checks the message and
// the clean-up separately: a right message does not show that what was already made was released.
void check_each_failure() {
    struct Case {
        const char* call;  // fails, or "" for none
        const GUID* refused = nullptr;
        bool unsupported = false;
        bool no_device_function = false;
        std::string expected;  // the message; "" for a capture that goes on
    };
    const std::string injected = " returned 0x8000FFFF";
    // A failing call's name appears twice in a row, as the fault and in the message. Of the other
    // codes, 0x80004002 is E_NOINTERFACE, returned by StandIn::QueryInterface for a refused
    // interface, and 0x8007007F is Windows error 127, procedure not found, as an HRESULT.
    const std::vector<Case> cases = {
        {"RoInitialize", nullptr, false, false, "RoInitialize" + injected},
        {"RoGetActivationFactory(Windows.Graphics.Capture.GraphicsCaptureSession)", nullptr, false, false,
         "RoGetActivationFactory(Windows.Graphics.Capture.GraphicsCaptureSession)" + injected},
        {"GraphicsCaptureSession::IsSupported", nullptr, false, false,
         "GraphicsCaptureSession::IsSupported" + injected},
        {"", nullptr, true, false, "GraphicsCaptureSession::IsSupported answered false"},
        {"D3D11CreateDevice", nullptr, false, false, "D3D11CreateDevice" + injected},
        {"", nullptr, false, true,
         "GetProcAddress(d3d11.dll, CreateDirect3D11DeviceFromDXGIDevice) returned 0x8007007F"},
        {"CreateDirect3D11DeviceFromDXGIDevice", nullptr, false, false,
         "CreateDirect3D11DeviceFromDXGIDevice" + injected},
        {"", &wgc::IDirect3DDevice::iid, false, false, "QueryInterface(IDirect3DDevice) returned 0x80004002"},
        {"RoGetActivationFactory(Windows.Graphics.Capture.GraphicsCaptureItem)", nullptr, false, false,
         "RoGetActivationFactory(Windows.Graphics.Capture.GraphicsCaptureItem)" + injected},
        {"RoGetActivationFactory(Windows.Graphics.Capture.Direct3D11CaptureFramePool)", nullptr, false, false,
         "RoGetActivationFactory(Windows.Graphics.Capture.Direct3D11CaptureFramePool)" + injected},
        {"IGraphicsCaptureItemInterop::CreateForWindow", nullptr, false, false,
         "IGraphicsCaptureItemInterop::CreateForWindow" + injected},
        {"IGraphicsCaptureItem::get_Size", nullptr, false, false, "IGraphicsCaptureItem::get_Size" + injected},
        {"Direct3D11CaptureFramePool::CreateFreeThreaded", nullptr, false, false,
         "Direct3D11CaptureFramePool::CreateFreeThreaded" + injected},
        {"IDirect3D11CaptureFramePool::CreateCaptureSession", nullptr, false, false,
         "IDirect3D11CaptureFramePool::CreateCaptureSession" + injected},
        {"", &wgc::IGraphicsCaptureSession2::iid, false, false,
         "QueryInterface(IGraphicsCaptureSession2) returned 0x80004002"},
        {"IGraphicsCaptureSession2::put_IsCursorCaptureEnabled", nullptr, false, false,
         "IGraphicsCaptureSession2::put_IsCursorCaptureEnabled" + injected},
        {"IGraphicsCaptureSession::StartCapture", nullptr, false, false,
         "IGraphicsCaptureSession::StartCapture" + injected},
        {"IDirect3D11CaptureFramePool::TryGetNextFrame", nullptr, false, false,
         "IDirect3D11CaptureFramePool::TryGetNextFrame" + injected},
        {"IDirect3D11CaptureFrame::get_Surface", nullptr, false, false,
         "IDirect3D11CaptureFrame::get_Surface" + injected},
        {"", &wgc::IDirect3DDxgiInterfaceAccess::iid, false, false,
         "QueryInterface(IDirect3DDxgiInterfaceAccess) returned 0x80004002"},
        {"IDirect3DDxgiInterfaceAccess::GetInterface(ID3D11Texture2D)", nullptr, false, false,
         "IDirect3DDxgiInterfaceAccess::GetInterface(ID3D11Texture2D)" + injected},
        {"IDirect3D11CaptureFrame::get_ContentSize", nullptr, false, false,
         "IDirect3D11CaptureFrame::get_ContentSize" + injected},
        {"IDirect3D11CaptureFramePool::Recreate", nullptr, false, false,
         "IDirect3D11CaptureFramePool::Recreate" + injected},
        // What the system may refuse without harm: the border, the frame rate, and the
        // interfaces that older Windows lack.
        {"IGraphicsCaptureSession3::put_IsBorderRequired", nullptr, false, false, ""},
        {"IGraphicsCaptureSession5::put_MinUpdateInterval", nullptr, false, false, ""},
        {"", &wgc::IGraphicsCaptureSession3::iid, false, false, ""},
        {"", &wgc::IGraphicsCaptureSession5::iid, false, false, ""},
        {"", nullptr, false, false, ""},
    };
    for (const Case& c : cases) {
        // The reset comes before the faults are set, as it would clear them. It also turns drawing
        // on, so the first read of each run finds a frame.
        world = World{};
        world.failing_call = c.call;
        world.refused_iid = c.refused;
        world.unsupported = c.unsupported;
        WgcEntryPoints entry = stand_in_entry_points();
        // Stands for a d3d11.dll without this export; the table expects the reader to report it as
        // a failed GetProcAddress.
        if (c.no_device_function) entry.create_direct3d_device = nullptr;
        const std::string message = run_reader_once(entry);
        // Rows without a failing call are labelled by the first other fault set. The last row has
        // none and must end with an empty message, which shows that the failures above come from
        // the faults and not from the scenario.
        const std::string what = c.call[0] != '\0'      ? c.call
                                 : c.unsupported        ? "no support"
                                 : c.no_device_function ? "no CreateDirect3D11DeviceFromDXGIDevice"
                                 : c.refused != nullptr ? "an interface refused"
                                                        : "nothing";
        check(message == c.expected, std::string(what) + " fails: \"" + message + "\"" +
                                         (message == c.expected ? "" : " not \"" + c.expected + "\""));
        // Compared as pairs and not with fixed numbers, because how far a run gets, and so how
        // much it makes, differs from row to row.
        check(world.live_objects == 0 && world.ro_uninitialized == world.ro_initialized &&
                  world.sessions_closed == world.sessions_made && world.pools_closed == world.pools_made &&
                  world.frames_closed == world.frames_handed,
              std::string(what) + " fails: nothing left (" + std::to_string(world.live_objects) + " objects, " +
                  std::to_string(world.ro_initialized - world.ro_uninitialized) + " runtime initialisations)");
    }
}

// --- 4. The system's own WGC ---

void check_system_answer() {
    std::string message;
    try {
        const WgcReader reader(vantor::win32::load_wgc_entry_points());
    } catch (const WgcUnavailable& e) {
        message = e.what();
    }
    // Two forms pass: a call with its HRESULT, or the answer that capture is unsupported, which
    // has no HRESULT because that call itself succeeded.
    const bool names_a_call = message.find(" returned 0x") != std::string::npos ||
                              message == "GraphicsCaptureSession::IsSupported answered false";
    check(names_a_call && message.find('\n') == std::string::npos,
          "the system's WGC: \"" + message + "\" (one line naming the call)");
}

}  // namespace

int main() {
    // Before any window exists, so that window sizes and cursor positions are real pixels and not
    // values scaled for the display.
    SetProcessDPIAware();
    check_interfaces();

    ComPtr<ID3D11Device> device;
    D3D_FEATURE_LEVEL level{};
    // The null list of feature levels asks for Direct3D's default ones. The BGRA flag is for the
    // B8G8R8A8 textures the driver works with.
    const HRESULT made = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                           nullptr, 0, D3D11_SDK_VERSION, &device, &level, nullptr);
    char level_text[16];
    // Feature level 11_0 prints as 0xB000; the level stays 0x0 if the call fails before setting
    // it.
    std::snprintf(level_text, sizeof level_text, "0x%X", static_cast<unsigned>(level));
    check(SUCCEEDED(made), std::string("a Direct3D 11 device, feature level ") + level_text);
    // Without a device the second and third parts are left out, as both need real textures; the
    // failed check above still makes the driver exit with 1.
    if (SUCCEEDED(made)) {
        check_region_readback(device.Get());
        check_reader_follows_the_window();
        check_each_failure();
    }
    // Outside the condition because it uses nothing made here: the reader loads its own entry
    // points, so the system's answer is checked even when no device could be made.
    check_system_answer();

    std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks failed");
    return failures == 0 ? 0 : 1;
}
