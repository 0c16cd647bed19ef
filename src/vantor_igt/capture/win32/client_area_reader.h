// The Win32 half of the Windows frame source: finds the game window, has it draw its client
// area into a bitmap and copies the bits out, with the cursor. It uses no OpenCV, so a Windows
// cross compiler can build it on its own (the Wine test does); win32_capture.h makes a Frame
// of what it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantor::win32 {

enum class ReadResult {
    captured,
    window_not_found,  // no top-level window with the title: GetClientRect failed
    capture_failed,    // empty client area (minimised), or PrintWindow did not return 1
};

struct ClientPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const ClientPoint&, const ClientPoint&) = default;
};

// A rectangle of pixels: left, top, width, height.
struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Called once per area with its top-left pixel and the distance between its rows in bytes;
// pixels are 4 bytes: blue, green, red and an unused byte. The pointer is valid during the call.
using AreaSink = std::function<void(std::size_t index, const std::uint8_t* first, std::size_t row_pitch)>;

// What one successful read found besides the bits.
struct ClientArea {
    int width = 0;
    int height = 0;
    std::optional<ClientPoint> cursor;  // none outside 0 <= x < width, 0 <= y < height
    long cursor_flags = 0;              // CURSORINFO.flags: 0 when the cursor is hidden
};

// A platform call that should not fail did (GetWindowDC, CreateCompatibleDC, ...): the message
// names it. The drawing resources made before it are released all the same.
class Win32CallFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ClientAreaReader {
public:
    // One capture of the top-level window titled exactly `title` (UTF-8), looked up anew. On
    // `captured`, `area` is filled and bits() holds height rows of width 4-byte pixels (B,G,R,
    // unused) from the top. Every DC and bitmap is made and released within the call.
    // Throws Win32CallFailed.
    ReadResult read(const std::string& title, ClientArea& area);

    // The bits of the last successful read; the buffer is reused from one read to the next.
    const std::vector<std::uint8_t>& bits() const { return bits_; }

private:
    std::vector<std::uint8_t> bits_;
};

}  // namespace vantor::win32
