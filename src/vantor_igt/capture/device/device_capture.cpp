#include "vantor_igt/capture/device/device_capture.h"

#include "vantor_core/loading_detection.h"
#include "vantor_core/log.h"
#include "vantor_igt/capture/frame_builder.h"
#include "vantor_video/bgr_converter.h"
#include "vantor_video/frame_decoder.h"
#include "vantor_video/video_source.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
}

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace vantor {

namespace {

using namespace std::chrono_literals;

// How long a capture waits for the device's next picture before it says there is none: a stop
// of the tracking loop is seen within it.
constexpr auto FRAME_WAIT = 100ms;
// A device read without blocking (DirectShow would wait for ever for a device that stalls)
// is asked again after this when it has no packet yet.
constexpr auto POLL_WAIT = 1ms;

struct FormatCloser {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};

using SharedFrame = std::shared_ptr<const AVFrame>;

SharedFrame shared_copy(const AVFrame& frame) {
    AVFrame* copy = av_frame_alloc();
    if (copy == nullptr) throw std::bad_alloc();
    if (av_frame_ref(copy, &frame) < 0) {
        av_frame_free(&copy);
        throw std::bad_alloc();
    }
    return SharedFrame(copy, [](const AVFrame* held) {
        auto* owned = const_cast<AVFrame*>(held);
        av_frame_free(&owned);
    });
}

std::string rect_text(const cv::Rect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height);
}

// Whether `request` reads the probe lines of a picture of `size` alone: the rows whole, the
// columns by their ends (or whole, for a look for black on the lines). Its `whole_columns`
// says which; none when it reads anything else.
std::optional<bool> probe_lines_only(const CaptureRequest& request, cv::Size size) {
    const ProbeLines lines = probe_lines(size.height, size.width);
    const auto probe_column = [&](const cv::Rect& column) {
        return column.y == 0 && column.height == size.height && column.width == 1 &&
               (column.x == lines.middle_column || column.x == lines.logo_column);
    };
    bool whole_columns = false;
    for (const cv::Rect& area : request.areas) {
        const bool row = area.x == 0 && area.width == size.width && area.height == 1 &&
                         (area.y == lines.middle_row || area.y == lines.logo_row);
        if (probe_column(area)) {
            whole_columns = true;
        } else if (!row) {
            return std::nullopt;
        }
    }
    for (const cv::Rect& column : request.column_ends) {
        if (!probe_column(column)) return std::nullopt;
    }
    return whole_columns;
}

// Of the one-pixel-wide `column`, only what loading detection reads: from the top down through
// the first pixel that is not black, and from the bottom up likewise.
void copy_column_ends(const Frame& from, const cv::Rect& column, Frame& to) {
    const int x = column.x;
    int top = column.y;
    const int end = column.y + column.height;
    for (; top < end; ++top) {
        to.at<cv::Vec3b>(top, x) = from.at<cv::Vec3b>(top, x);
        if (!is_black(from.at<cv::Vec3b>(top, x))) break;
    }
    for (int y = end - 1; y > top; --y) {
        to.at<cv::Vec3b>(y, x) = from.at<cv::Vec3b>(y, x);
        if (!is_black(from.at<cv::Vec3b>(y, x))) break;
    }
}

class DeviceCapture final : public WindowCapture {
public:
    explicit DeviceCapture(DeviceSettings settings)
        : settings_(std::move(settings)), reader_([this] { read_device_until_stopped(); }) {}

    ~DeviceCapture() override {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        reader_.join();
    }

    DeviceCapture(const DeviceCapture&) = delete;
    DeviceCapture& operator=(const DeviceCapture&) = delete;

    bool paces_itself() const override { return true; }

    Snapshot get_snapshot(const CaptureRequest& request) override {
        SharedFrame frame;
        std::chrono::steady_clock::duration took{};
        {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, FRAME_WAIT, [&] { return readable_ && number_ != taken_; });
            if (!readable_) throw WindowNotFound();
            if (number_ == taken_) throw NoNewFrame();
            frame = newest_;
            took = newest_took_;
            taken_ = number_;
        }
        // What the capture costs is decoding and converting the picture; not the wait for it.
        const auto converting = std::chrono::steady_clock::now();
        Snapshot snapshot = snapshot_of(*frame, request);
        snapshot.took_s = std::chrono::duration<double>(took + (std::chrono::steady_clock::now() - converting)).count();
        return snapshot;
    }

private:
    bool stopping() {
        const std::lock_guard lock(mutex_);
        return stopping_;
    }

    // The reader thread: the device, opened again after each failure until the source goes.
    void read_device_until_stopped() {
        avdevice_register_all();
        video::quiet_ffmpeg_logs();
        std::string said;  // the last failure's line, said once
        while (!stopping()) {
            bool opened = false;
            const std::string failure = read_device(opened);
            {
                const std::lock_guard lock(mutex_);
                readable_ = false;
                if (stopping_) break;
            }
            changed_.notify_all();
            if (opened) said.clear();
            if (failure != said) log_line(failure + "; trying again every second");
            said = failure;
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::milliseconds(DEVICE_RETRY_MS), [this] { return stopping_; });
        }
    }

    // Reads the device until it fails or the source goes; the line that says why it stopped.
    std::string read_device(bool& opened) {
        const std::string& name = settings_.name;
        const AVInputFormat* input = av_find_input_format(settings_.format.c_str());
        if (input == nullptr) {
            return "Cannot open capture device " + name + " (this build has no FFmpeg input " + settings_.format + ")";
        }
        AVFormatContext* opening = avformat_alloc_context();
        if (opening == nullptr) throw std::bad_alloc();
        opening->interrupt_callback.callback = [](void* self) {
            return static_cast<DeviceCapture*>(self)->stopping() ? 1 : 0;
        };
        opening->interrupt_callback.opaque = this;
        opening->flags |= AVFMT_FLAG_NONBLOCK;
        AVDictionary* options = nullptr;
        if (!settings_.options.empty()) av_dict_parse_string(&options, settings_.options.c_str(), "=", ":", 0);
        // DirectShow names a video device "video=NAME".
        const std::string url = settings_.format == "dshow" ? "video=" + name : name;
        const int error = avformat_open_input(&opening, url.c_str(), input, &options);
        av_dict_free(&options);
        if (error < 0) return "Cannot open capture device " + name + " (" + video::ffmpeg_error_text(error) + ")";
        const std::unique_ptr<AVFormatContext, FormatCloser> format(opening);

        const AVCodec* codec = nullptr;
        const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (index < 0 || codec == nullptr) {
            return "Cannot read capture device " + name + " (it gives no video that this build decodes)";
        }
        const AVStream* stream = format->streams[index];
        AVCodecParameters* parameters = avcodec_parameters_alloc();
        if (parameters == nullptr || avcodec_parameters_copy(parameters, stream->codecpar) < 0) {
            avcodec_parameters_free(&parameters);
            throw std::bad_alloc();
        }
        video::DecoderSetup setup;
        setup.path = name;
        setup.codec = codec;
        setup.parameters = std::shared_ptr<const AVCodecParameters>(parameters, [](const AVCodecParameters* held) {
            auto* owned = const_cast<AVCodecParameters*>(held);
            avcodec_parameters_free(&owned);
        });
        setup.time_base_num = stream->time_base.num;
        setup.time_base_den = stream->time_base.den;
        std::unique_ptr<video::FrameDecoder> decoder;
        try {
            decoder = std::make_unique<video::FrameDecoder>(setup, 1);
        } catch (const video::VideoError& e) {
            return "Cannot read capture device " + name + " (" + e.what() + ")";
        }

        const video::PacketRef packet = video::make_packet();
        while (!stopping()) {
            const int read = av_read_frame(format.get(), packet.get());
            if (read == AVERROR(EAGAIN)) {
                std::this_thread::sleep_for(POLL_WAIT);
                continue;
            }
            if (read < 0) {
                if (stopping()) break;
                return "Lost capture device " + name + " (" + video::ffmpeg_error_text(read) + ")";
            }
            if (packet->stream_index != index) {
                av_packet_unref(packet.get());
                continue;
            }
            // Reading a packet is mostly the wait for the device's next frame (FFmpeg's X11
            // input sleeps until its time): the cost counted starts at the decoding.
            const auto decoding = std::chrono::steady_clock::now();
            const bool decoded = decoder->send(*packet, true);
            av_packet_unref(packet.get());
            while (const AVFrame* frame = decoder->receive()) {
                if (!opened) {
                    opened = true;
                    say_opened(*frame, *stream);
                }
                publish(*frame, std::chrono::steady_clock::now() - decoding);
            }
            if (!decoded) {
                return "Lost capture device " + name +
                       " (its video cannot be decoded: " + decoder->damage().value_or("unknown error") + ")";
            }
        }
        return {};
    }

    void say_opened(const AVFrame& frame, const AVStream& stream) {
        const AVRational rate = stream.avg_frame_rate.num != 0 ? stream.avg_frame_rate : stream.r_frame_rate;
        std::string line = "Reading capture device " + settings_.name + ": " + std::to_string(frame.width) + " x " +
                           std::to_string(frame.height);
        if (rate.num > 0 && rate.den > 0) {
            const double fps = static_cast<double>(rate.num) / rate.den;
            line += ", " + std::to_string(std::lround(fps)) + " frames a second";
        }
        log_line(line);
    }

    // `took`: decoding it.
    void publish(const AVFrame& frame, std::chrono::steady_clock::duration took) {
        SharedFrame copy = shared_copy(frame);
        {
            const std::lock_guard lock(mutex_);
            newest_ = std::move(copy);
            newest_took_ = took;
            ++number_;
            readable_ = true;
        }
        changed_.notify_all();
    }

    // The tracking thread: the game's picture of `frame` as `request` asks for it. A crop that
    // does not fit the device's picture is said once, and the whole picture read meanwhile, so
    // that the preview shows where to draw a new one.
    Snapshot snapshot_of(const AVFrame& frame, const CaptureRequest& request) {
        const cv::Rect all(0, 0, frame.width, frame.height);
        cv::Rect picture = settings_.crop.value_or(all);
        if ((picture & all) != picture) {
            const std::string line = "The crop " + rect_text(picture) + " does not fit capture device " +
                                     settings_.name + "'s " + std::to_string(frame.width) + " x " +
                                     std::to_string(frame.height) +
                                     " picture; reading all of it until [capture] crop lies within it";
            if (line != crop_problem_) log_line(line);
            crop_problem_ = line;
            picture = all;
        } else {
            crop_problem_.clear();
        }
        Snapshot snapshot;
        snapshot.bgr = take_frame(pool_, picture.width, picture.height);
        const std::optional<bool> whole_columns =
            request.whole || request.size != picture.size() ? std::nullopt : probe_lines_only(request, picture.size());
        if (whole_columns) {
            const Frame& converted = converter_.probe_pixels(frame, picture, *whole_columns);
            const Frame game = converted(picture);
            for (const cv::Rect& area : request.areas) game(area).copyTo(snapshot.bgr(area));
            for (const cv::Rect& column : request.column_ends) copy_column_ends(game, column, snapshot.bgr);
            snapshot.read = request;
            return snapshot;
        }
        const Frame& converted = converter_.whole(frame);
        converted(picture).copyTo(snapshot.bgr);
        snapshot.read = CaptureRequest::whole_area();
        // Whoever looks at a whole picture (the preview) sees the device's, crop and all.
        snapshot.source = std::make_shared<const SourcePicture>(SourcePicture{converted.clone(), picture});
        return snapshot;
    }

    const DeviceSettings settings_;
    // Between the reader thread and the tracking thread.
    std::mutex mutex_;
    std::condition_variable changed_;
    SharedFrame newest_;                                 // the device's newest picture, replaced whole
    std::chrono::steady_clock::duration newest_took_{};  // decoding it
    std::uint64_t number_ = 0;                           // counts the pictures published
    bool readable_ = false;                              // open, and giving pictures
    bool stopping_ = false;
    std::uint64_t taken_ = 0;  // the number of the picture the tracking thread took last
    // The tracking thread's.
    video::BgrConverter converter_;
    FrameBufferPool pool_;
    std::string crop_problem_;
    std::thread reader_;  // last: it starts once everything it uses is made
};

}  // namespace

std::unique_ptr<WindowCapture> make_device_capture(const DeviceSettings& settings) {
    return std::make_unique<DeviceCapture>(settings);
}

}  // namespace vantor
