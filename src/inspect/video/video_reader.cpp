#include "inspect/video/video_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace vantor::inspect {

namespace {

struct FormatCloser {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecFreer {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

std::string error_text(int error) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(error, text.data(), text.size());
    return text.data();
}

double seconds(AVRational rate) { return rate.num == 0 || rate.den == 0 ? 0.0 : double(rate.num) / double(rate.den); }

// FFmpeg writes its complaints on standard error; a damaged video would bury the one line this
// command promises. VANTOR_FFMPEG_LOGLEVEL (FFmpeg's level number, 48 for debug) lets support
// see them.
void quiet_decoder_logs() {
    const char* level = std::getenv("VANTOR_FFMPEG_LOGLEVEL");
    av_log_set_level(level != nullptr ? std::atoi(level) : AV_LOG_QUIET);
}

}  // namespace

struct VideoReader::State {
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::unique_ptr<AVCodecContext, CodecFreer> codec;
    std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
    std::unique_ptr<AVFrame, FrameFreer> frame{av_frame_alloc()};
    const AVStream* stream = nullptr;
    double fps = 0.0;
    std::int64_t announced_frames = 0;
    bool draining = false;
    std::optional<std::string> damage;
    std::optional<std::int64_t> origin;    // the timestamp that is 0 s
    std::optional<std::int64_t> last_pts;  // the last frame's timestamp
    std::int64_t frame_ticks = 1;          // one nominal frame in the time base
};

VideoReader::VideoReader(const std::string& path) : state_(std::make_unique<State>()) {
    quiet_decoder_logs();
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        throw VideoError(path + ": no such file");
    }
    if (!std::filesystem::is_regular_file(path, error)) {
        throw VideoError(path + ": not a file");
    }
    if (!state_->packet || !state_->frame) throw std::bad_alloc();
    const std::string unreadable = path + ": not a video that can be read";

    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        throw VideoError(unreadable);
    }
    state_->format.reset(format);
    if (avformat_find_stream_info(format, nullptr) < 0) {
        throw VideoError(unreadable);
    }
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (index == AVERROR_STREAM_NOT_FOUND) {
        throw VideoError(unreadable + " (it holds no video)");
    }
    if (index < 0 || decoder == nullptr) {
        const AVStream* video = index >= 0 ? format->streams[index] : nullptr;
        const char* codec = video != nullptr ? avcodec_get_name(video->codecpar->codec_id) : "its";
        throw VideoError(unreadable + " (no decoder for " + codec + " video in this build)");
    }
    const AVStream* stream = format->streams[index];
    state_->stream = stream;
    // Only the video stream's packets are wanted; the demuxer may skip the rest.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (int(i) != index) format->streams[i]->discard = AVDISCARD_ALL;
    }

    state_->codec.reset(avcodec_alloc_context3(decoder));
    AVCodecContext* codec = state_->codec.get();
    if (codec == nullptr) throw std::bad_alloc();
    if (avcodec_parameters_to_context(codec, stream->codecpar) < 0) {
        throw VideoError(unreadable);
    }
    codec->pkt_timebase = stream->time_base;
    // Every core: frame threads (several frames at once), and slice threads where a codec has
    // no frame threads. 0 is FFmpeg's own count, as its command-line program uses.
    codec->thread_count = 0;
    codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(codec, decoder, nullptr) < 0) {
        throw VideoError(unreadable + " (its " + avcodec_get_name(stream->codecpar->codec_id) +
                         " video cannot be decoded)");
    }

    AVRational rate = stream->avg_frame_rate;
    if (seconds(rate) <= 0.0) rate = stream->r_frame_rate;
    state_->fps = seconds(rate) > 0.0 ? seconds(rate) : 1.0 / seconds(stream->time_base);
    if (seconds(rate) > 0.0) {
        state_->frame_ticks = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), stream->time_base));
    }
    // The length the video stream announces (after the edit list), else the container's.
    double length_s = 0.0;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        length_s = double(stream->duration) * seconds(stream->time_base);
    } else if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
        length_s = double(format->duration) / AV_TIME_BASE;
    }
    state_->announced_frames = static_cast<std::int64_t>(std::floor(length_s * state_->fps + 0.5));
    if (stream->start_time != AV_NOPTS_VALUE) state_->origin = stream->start_time;
}

VideoReader::~VideoReader() = default;

double VideoReader::fps() const { return state_->fps; }

std::int64_t VideoReader::announced_frames() const { return state_->announced_frames; }

int VideoReader::reorder_delay_frames() const {
    return std::max(state_->stream->codecpar->video_delay, state_->codec->has_b_frames);
}

std::optional<double> VideoReader::expected_end_s() const {
    if (state_->fps <= 0.0 || state_->announced_frames <= 0) return std::nullopt;
    return double(state_->announced_frames) / state_->fps;
}

const std::optional<std::string>& VideoReader::damage() const { return state_->damage; }

const AVFrame* VideoReader::next() {
    State& s = *state_;
    AVCodecContext* codec = s.codec.get();
    // Data that cannot be decoded ends the reading: what the decoder still holds is taken out,
    // and the caller says where the video stopped.
    auto stop = [&s, codec](int error) {
        if (!s.damage) s.damage = error_text(error);
        if (!s.draining) {
            s.draining = true;
            avcodec_send_packet(codec, nullptr);
        }
    };
    for (;;) {
        const int received = avcodec_receive_frame(codec, s.frame.get());
        if (received == 0) return s.frame.get();
        if (received == AVERROR_EOF) return nullptr;
        if (received != AVERROR(EAGAIN)) {
            if (s.draining) return nullptr;
            stop(received);
            continue;
        }
        if (s.draining) return nullptr;  // nothing more will come

        const int read = av_read_frame(s.format.get(), s.packet.get());
        if (read < 0) {
            // The end of the file, or of what of it can be read: a file that breaks off is
            // told by its length (see retime_video).
            s.draining = true;
            avcodec_send_packet(codec, nullptr);
            continue;
        }
        if (s.packet->stream_index != s.stream->index) {
            av_packet_unref(s.packet.get());
            continue;
        }
        const int sent = avcodec_send_packet(codec, s.packet.get());
        av_packet_unref(s.packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN)) stop(sent);
    }
}

double VideoReader::timestamp_s(const AVFrame& frame) {
    State& s = *state_;
    std::int64_t pts = frame.best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) {
        pts = s.last_pts ? *s.last_pts + s.frame_ticks : s.origin.value_or(0);
    }
    if (!s.origin) s.origin = pts;
    s.last_pts = pts;
    return double(pts - *s.origin) * seconds(s.stream->time_base);
}

}  // namespace vantor::inspect
