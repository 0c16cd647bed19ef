#include "vantor_igt/capture/x11/x11_image.h"

#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

namespace vantor::x11 {

namespace {

const xcb_visualtype_t* find_visual(const xcb_setup_t* setup, xcb_visualid_t visual) {
    for (auto screens = xcb_setup_roots_iterator(setup); screens.rem > 0; xcb_screen_next(&screens)) {
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem > 0; xcb_depth_next(&depths)) {
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
                 xcb_visualtype_next(&visuals)) {
                if (visuals.data->visual_id == visual) {
                    return visuals.data;
                }
            }
        }
    }
    return nullptr;
}

int bits_per_pixel(const xcb_setup_t* setup, std::uint8_t depth) {
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0; xcb_format_next(&formats)) {
        if (formats.data->depth == depth) {
            return formats.data->bits_per_pixel;
        }
    }
    return 0;
}

}  // namespace

bool is_bgrx(const xcb_setup_t* setup, std::uint8_t depth, xcb_visualid_t visual) {
    const xcb_visualtype_t* type = find_visual(setup, visual);
    return type != nullptr && bits_per_pixel(setup, depth) == 32 &&
           setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST &&
           (type->_class == XCB_VISUAL_CLASS_TRUE_COLOR || type->_class == XCB_VISUAL_CLASS_DIRECT_COLOR) &&
           type->blue_mask == 0xFFu && type->green_mask == 0xFF00u && type->red_mask == 0xFF0000u;
}

ImageReader::ImageReader(Connection& connection, bool shared_memory)
    : connection_(connection), use_shm_(shared_memory && connection.has_shm()) {}

ImageReader::~ImageReader() { release_segment(); }

void ImageReader::start(std::size_t bytes) {
    plain_replies_.clear();
    next_offset_ = 0;
    // The server cannot map our memory (another machine, another IPC namespace, limits): plain
    // transfer from then on.
    if (use_shm_ && !reserve(bytes)) use_shm_ = false;
    batch_shared_ = use_shm_;
}

ImageRequest ImageReader::request(xcb_drawable_t drawable, int x, int y, int width, int height) {
    ImageRequest sent;
    sent.bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    sent.shared = batch_shared_ && next_offset_ + sent.bytes <= segment_size_;
    if (sent.shared) {
        sent.offset = next_offset_;
        next_offset_ += sent.bytes;
        sent.sequence = xcb_shm_get_image(connection_.get(), drawable, static_cast<std::int16_t>(x),
                                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                                          static_cast<std::uint16_t>(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_,
                                          static_cast<std::uint32_t>(sent.offset))
                            .sequence;
    } else {
        sent.sequence = xcb_get_image(connection_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable,
                                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u)
                            .sequence;
    }
    return sent;
}

const std::uint8_t* ImageReader::collect(const ImageRequest& request) {
    ErrorPtr refused;
    if (request.shared) {
        const auto reply = connection_.reply<xcb_shm_get_image_reply_t>(request.sequence, &refused);
        if (!reply || reply->size < request.bytes) return nullptr;
        return static_cast<const std::uint8_t*>(segment_address_) + request.offset;
    }
    auto reply = connection_.reply<xcb_get_image_reply_t>(request.sequence, &refused);
    if (!reply || static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < request.bytes) return nullptr;
    const std::uint8_t* data = xcb_get_image_data(reply.get());
    plain_replies_.push_back(std::move(reply));
    return data;
}

bool ImageReader::reserve(std::size_t bytes) {
    if (segment_address_ != nullptr && segment_size_ >= bytes) {
        return true;
    }
    release_segment();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
        return false;
    }
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    const xcb_shm_seg_t segment = xcb_generate_id(connection_.get());
    ErrorPtr refused;
    try {
        refused =
            connection_.check(xcb_shm_attach_checked(connection_.get(), segment, static_cast<std::uint32_t>(id), 0));
    } catch (...) {
        shmctl(id, IPC_RMID, nullptr);
        shmdt(address);
        throw;
    }
    // Both sides are attached (or the server refused): the segment now goes away with its last
    // detach, even when this process or the server dies.
    shmctl(id, IPC_RMID, nullptr);
    if (refused) {
        shmdt(address);
        return false;
    }
    segment_ = segment;
    segment_address_ = address;
    segment_size_ = bytes;
    return true;
}

void ImageReader::release_segment() {
    if (segment_address_ == nullptr) {
        return;
    }
    // Ignored by xcb once the connection has failed; the server detaches when we disconnect.
    xcb_shm_detach(connection_.get(), segment_);
    shmdt(segment_address_);
    segment_address_ = nullptr;
    segment_size_ = 0;
}

}  // namespace vantor::x11
