#include "vantor_video/video_source.h"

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

namespace vantor::video {

namespace {

struct FormatCloser {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};

double seconds_of(AVRational rate) {
    return rate.num == 0 || rate.den == 0 ? 0.0 : double(rate.num) / double(rate.den);
}

}  // namespace

void quiet_ffmpeg_logs() {
    const char* level = std::getenv("VANTOR_FFMPEG_LOGLEVEL");
    av_log_set_level(level != nullptr ? std::atoi(level) : AV_LOG_QUIET);
}

void PacketFreer::operator()(AVPacket* packet) const { av_packet_free(&packet); }

PacketRef make_packet() {
    PacketRef packet(av_packet_alloc());
    if (!packet) throw std::bad_alloc();
    return packet;
}

void FrameFreer::operator()(AVFrame* frame) const { av_frame_free(&frame); }

FrameRef make_frame() {
    FrameRef frame(av_frame_alloc());
    if (!frame) throw std::bad_alloc();
    return frame;
}

std::string ffmpeg_error_text(int error) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(error, text.data(), text.size());
    return text.data();
}

struct VideoSource::State {
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    DecoderSetup setup;
    const AVStream* stream = nullptr;
    double fps = 0.0;
    std::int64_t announced_frames = 0;
    std::optional<std::int64_t> start_pts;
    std::int64_t frame_ticks = 1;
};

VideoSource::VideoSource(const std::string& path) : state_(std::make_unique<State>()) {
    quiet_ffmpeg_logs();
    state_->setup.path = path;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        throw VideoError(path + ": no such file");
    }
    // A pipe is read as it comes (yt-dlp -o - URL | vantor-inspect retime /dev/stdin).
    if (!std::filesystem::is_regular_file(path, error) && !std::filesystem::is_fifo(path, error)) {
        throw VideoError(path + ": not a file");
    }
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
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    if (parameters == nullptr) throw std::bad_alloc();
    state_->setup.parameters.reset(parameters, [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
    if (avcodec_parameters_copy(parameters, stream->codecpar) < 0) throw std::bad_alloc();
    state_->setup.codec = decoder;
    state_->setup.time_base_num = stream->time_base.num;
    state_->setup.time_base_den = stream->time_base.den;
    // Only the video stream's packets are wanted; the demuxer may skip the rest.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (int(i) != index) format->streams[i]->discard = AVDISCARD_ALL;
    }

    AVRational rate = stream->avg_frame_rate;
    if (seconds_of(rate) <= 0.0) rate = stream->r_frame_rate;
    state_->fps = seconds_of(rate) > 0.0 ? seconds_of(rate) : 1.0 / seconds_of(stream->time_base);
    if (seconds_of(rate) > 0.0) {
        state_->frame_ticks = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), stream->time_base));
    }
    // The length the video stream announces (after the edit list), else the container's.
    double length_s = 0.0;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        length_s = double(stream->duration) * seconds_of(stream->time_base);
    } else if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
        length_s = double(format->duration) / AV_TIME_BASE;
    }
    state_->announced_frames = static_cast<std::int64_t>(std::floor(length_s * state_->fps + 0.5));
    if (stream->start_time != AV_NOPTS_VALUE) state_->start_pts = stream->start_time;
}

VideoSource::~VideoSource() = default;

const std::string& VideoSource::path() const { return state_->setup.path; }

const DecoderSetup& VideoSource::decoder_setup() const { return state_->setup; }

double VideoSource::fps() const { return state_->fps; }

std::int64_t VideoSource::announced_frames() const { return state_->announced_frames; }

std::optional<double> VideoSource::expected_end_s() const {
    if (state_->fps <= 0.0 || state_->announced_frames <= 0) return std::nullopt;
    return double(state_->announced_frames) / state_->fps;
}

std::optional<std::int64_t> VideoSource::start_pts() const { return state_->start_pts; }

std::int64_t VideoSource::frame_ticks() const { return state_->frame_ticks; }

double VideoSource::seconds(std::int64_t pts, std::int64_t origin) const {
    return double(pts - origin) * seconds_of(state_->stream->time_base);
}

bool VideoSource::read(AVPacket& packet) {
    for (;;) {
        if (av_read_frame(state_->format.get(), &packet) < 0) return false;
        if (packet.stream_index == state_->stream->index) return true;
        av_packet_unref(&packet);
    }
}

}  // namespace vantor::video
