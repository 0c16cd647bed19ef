#include "vantor_igt/ui/preview.h"

#include <opencv2/imgproc.hpp>

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QRubberBand>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace vantor {

QString preview_caption(const std::optional<LoadingLayout>& layout) {
    if (!layout) return "play";
    switch (*layout) {
    case LoadingLayout::wide_box:
        return "loading: wide box";
    case LoadingLayout::square_box:
        return "loading: square box";
    case LoadingLayout::logo:
        return "loading: logo";
    }
    return "play";
}

QString no_picture_caption(WindowState state) { return QString("no picture: ") + window_state_text(state); }

namespace {

// One probe line from `from` to `to` (in the frame's pixels along the line), its margins in
// the margin colour: a column when `vertical`, else a row.
void draw_line(QPainter& painter, double scale, bool vertical, int at, int length, const LineMargins& margins) {
    const auto segment = [&](int first, int last, const QColor& color) {
        if (last <= first) return;
        painter.setPen(QPen(color, 2));
        const double across = (at + 0.5) * scale;
        if (vertical) {
            painter.drawLine(QPointF(across, first * scale), QPointF(across, last * scale));
        } else {
            painter.drawLine(QPointF(first * scale, across), QPointF(last * scale, across));
        }
    };
    if (margins.all_black) {
        segment(0, length, PREVIEW_MARGIN_COLOR);
        return;
    }
    segment(margins.leading, length - margins.trailing, PREVIEW_LINE_COLOR);
    segment(0, margins.leading, PREVIEW_MARGIN_COLOR);
    segment(length - margins.trailing, length, PREVIEW_MARGIN_COLOR);
}

// `bgr` scaled to at most `max_width` pixels wide, R,G,B; `scale` gets the width's scale.
QImage scaled_rgb(const Frame& bgr, int max_width, double& scale) {
    scale = std::min(1.0, static_cast<double>(max_width) / bgr.cols);
    const int width = std::max(1, static_cast<int>(std::lround(bgr.cols * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(bgr.rows * scale)));
    cv::Mat rgb;
    cv::resize(bgr, rgb, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    cv::cvtColor(rgb, rgb, cv::COLOR_BGR2RGB);
    scale = static_cast<double>(width) / bgr.cols;
    return QImage(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step), QImage::Format_RGB888).copy();
}

// The reading's four lines, of a picture of `size`, drawn `scale` times its size.
void draw_lines(QPainter& painter, double scale, cv::Size size, const ProbeLineReading& reading) {
    draw_line(painter, scale, true, reading.lines.middle_column, size.height, reading.middle_column);
    draw_line(painter, scale, false, reading.lines.middle_row, size.width, reading.middle_row);
    draw_line(painter, scale, true, reading.lines.logo_column, size.height, reading.logo_column);
    draw_line(painter, scale, false, reading.lines.logo_row, size.width, reading.logo_row);
}

}  // namespace

QImage preview_image(const Frame& bgr, const ProbeLineReading& reading, int max_width) {
    if (bgr.empty()) return {};
    double scale = 1.0;
    QImage image = scaled_rgb(bgr, max_width, scale);
    QPainter painter(&image);
    draw_lines(painter, scale, bgr.size(), reading);
    return image;
}

QImage preview_source_image(const SourcePicture& source, const ProbeLineReading& reading, int max_width) {
    if (source.picture.empty()) return {};
    double scale = 1.0;
    QImage image = scaled_rgb(source.picture, max_width, scale);
    QPainter painter(&image);
    painter.setPen(QPen(PREVIEW_CROP_COLOR, 2));
    painter.drawRect(
        QRectF(source.crop.x * scale, source.crop.y * scale, source.crop.width * scale, source.crop.height * scale));
    painter.translate(source.crop.x * scale, source.crop.y * scale);
    draw_lines(painter, scale, source.crop.size(), reading);
    return image;
}

std::optional<cv::Rect> dragged_crop(QPoint from, QPoint to, double scale, cv::Size size) {
    if (!(scale > 0)) return std::nullopt;
    const auto pixel = [scale](int at) { return static_cast<int>(std::lround(at / scale)); };
    const int left = std::clamp(pixel(std::min(from.x(), to.x())), 0, size.width);
    const int right = std::clamp(pixel(std::max(from.x(), to.x())), 0, size.width);
    const int top = std::clamp(pixel(std::min(from.y(), to.y())), 0, size.height);
    const int bottom = std::clamp(pixel(std::max(from.y(), to.y())), 0, size.height);
    // A click, or a slip of the hand, is no crop.
    constexpr int SMALLEST = 8;
    if (right - left < SMALLEST || bottom - top < SMALLEST) return std::nullopt;
    return cv::Rect(left, top, right - left, bottom - top);
}

// Follows the mouse on the picture: a rubber band while the button is down, the drag at release.
class Preview::DragWatcher final : public QObject {
public:
    DragWatcher(Preview& preview, QLabel& picture) : QObject(&picture), preview_(preview), picture_(picture) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &picture_) return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton || !preview_.source_size_) return false;
            from_ = mouse->position().toPoint();
            if (band_ == nullptr) band_ = new QRubberBand(QRubberBand::Rectangle, &picture_);
            band_->setGeometry(QRect(from_, QSize()));
            band_->show();
            return true;
        }
        case QEvent::MouseMove:
            if (band_ != nullptr && band_->isVisible()) {
                band_->setGeometry(QRect(from_, static_cast<QMouseEvent*>(event)->position().toPoint()).normalized());
                return true;
            }
            return false;
        case QEvent::MouseButtonRelease:
            if (band_ != nullptr && band_->isVisible()) {
                band_->hide();
                preview_.drag(from_, static_cast<QMouseEvent*>(event)->position().toPoint());
                return true;
            }
            return false;
        default:
            return false;
        }
    }

private:
    Preview& preview_;
    QLabel& picture_;
    QRubberBand* band_ = nullptr;
    QPoint from_;
};

Preview::Preview(QWidget& parent, TrackingLoop& tracking, CropDrawn crop_drawn)
    : tracking_(tracking), crop_drawn_(std::move(crop_drawn)) {
    picture_ = new QLabel(&parent);
    if (crop_drawn_) {
        watcher_ = new DragWatcher(*this, *picture_);
        picture_->installEventFilter(watcher_);
    }
    caption_ = new QLabel(&parent);
    warning_ = new QLabel(&parent);
    picture_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    warning_->setWordWrap(true);
    warning_->setMaximumWidth(PREVIEW_MAX_WIDTH);
    for (QLabel* label : {picture_, caption_, warning_}) label->hide();
    timer_ = new QTimer(&parent);
    QObject::connect(timer_, &QTimer::timeout, &parent, [this] { refresh(); });
}

Preview::~Preview() = default;

void Preview::drag(QPoint from, QPoint to) {
    if (!source_size_ || !crop_drawn_) return;
    if (const auto crop = dragged_crop(from, to, source_scale_, *source_size_)) crop_drawn_(*crop);
}

void Preview::set_open(bool open) {
    open_ = open;
    picture_->setVisible(open);
    caption_->setVisible(open);
    if (!open) {
        // Closed, it asks for no whole frames at all.
        timer_->stop();
        warning_->hide();
        picture_->clear();
        return;
    }
    refresh();
    timer_->start(PREVIEW_INTERVAL_MS);
}

void Preview::refresh() {
    if (!open_) return;
    tracking_.ask_for_whole_frame();
    const WindowState state = tracking_.window_state();
    const bool found = state == WindowState::playing || state == WindowState::loading;
    const std::shared_ptr<const Frame> frame = tracking_.latest_frame();
    if (!found || !frame) {
        picture_->clear();
        caption_->setText(no_picture_caption(state));
        warning_->hide();
        return;
    }
    const ProbeLineReading reading = read_probe_lines(*frame);
    // A device's picture is shown whole, the game's picture framed in it, to draw the crop on.
    const std::shared_ptr<const SourcePicture> source = tracking_.latest_source();
    if (source && source->crop.size() == frame->size()) {
        const QImage image = preview_source_image(*source, reading);
        picture_->setPixmap(QPixmap::fromImage(image));
        source_size_ = source->picture.size();
        source_scale_ = static_cast<double>(image.width()) / source->picture.cols;
        picture_->setCursor(crop_drawn_ ? Qt::CrossCursor : Qt::ArrowCursor);
    } else {
        picture_->setPixmap(QPixmap::fromImage(preview_image(*frame, reading)));
        source_size_.reset();
        picture_->unsetCursor();
    }
    caption_->setText(preview_caption(reading.layout));
    const bool no_black = tracking_.no_black_for_s() >= NO_BLACK_WARNING_S;
    warning_->setText(NO_BLACK_WARNING);
    if (warning_->isVisibleTo(picture_->parentWidget()) != no_black) {
        warning_->setVisible(no_black);
        // Room for the caption below the picture, which keeps its size.
        picture_->window()->adjustSize();
    }
}

}  // namespace vantor
