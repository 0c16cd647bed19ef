// Reading pixels of a drawable from the X server: through a shared-memory segment (MIT-SHM)
// when the server accepts one, else in the reply itself.
#pragma once

#include "vantor_igt/capture/x11/x11_connection.h"

#include <xcb/shm.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantor::x11 {

// True when ZPixmap pixels of `depth` and `visual` are 4 bytes each with blue, green and red in
// bytes 0, 1 and 2: true-colour 24- and 32-bit visuals of a little-endian server.
bool is_bgrx(const xcb_setup_t* setup, std::uint8_t depth, xcb_visualid_t visual);

// One image request sent and not yet collected.
struct ImageRequest {
    unsigned int sequence = 0;
    std::size_t offset = 0;  // where its pixels land in the shared segment
    std::size_t bytes = 0;
    bool shared = false;
};

// Reads areas of drawables in batches: a capture sends every request before it reads the first
// reply, so that reading several areas costs one round trip to the server.
class ImageReader {
public:
    // `shared_memory` false forces plain transfer.
    ImageReader(Connection& connection, bool shared_memory);
    ~ImageReader();
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    // Starts a batch of reads of `bytes` in all (4 a pixel). The pixels of the batch before go.
    void start(std::size_t bytes);
    // Sends the request for the width x height area at (x, y) of `drawable`, as 4-byte pixels.
    ImageRequest request(xcb_drawable_t drawable, int x, int y, int width, int height);
    // Its pixels, rows width * 4 bytes apart, valid until the next start(); null when the server
    // refused (the drawable went away or the area does not lie within it). Throws
    // ConnectionLost.
    const std::uint8_t* collect(const ImageRequest& request);

    // Whether reads go through shared memory (until the server refuses a segment).
    bool shared_memory() const { return use_shm_; }

private:
    bool reserve(std::size_t bytes);
    void release_segment();

    Connection& connection_;
    bool use_shm_;
    bool batch_shared_ = false;  // this batch's requests go through the segment
    std::size_t next_offset_ = 0;
    xcb_shm_seg_t segment_ = 0;
    void* segment_address_ = nullptr;
    std::size_t segment_size_ = 0;
    std::vector<XcbPtr<xcb_get_image_reply_t>> plain_replies_;
};

}  // namespace vantor::x11
