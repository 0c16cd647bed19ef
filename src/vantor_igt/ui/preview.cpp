#include "vantor_igt/ui/preview.h"

#include <opencv2/imgproc.hpp>

#include <QLabel>
#include <QPainter>
#include <QPixmap>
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

}  // namespace

QImage preview_image(const Frame& bgr, const ProbeLineReading& reading, int max_width) {
    if (bgr.empty()) return {};
    const double scale = std::min(1.0, static_cast<double>(max_width) / bgr.cols);
    const int width = std::max(1, static_cast<int>(std::lround(bgr.cols * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(bgr.rows * scale)));
    cv::Mat rgb;
    cv::resize(bgr, rgb, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    cv::cvtColor(rgb, rgb, cv::COLOR_BGR2RGB);
    QImage image = QImage(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step), QImage::Format_RGB888).copy();
    QPainter painter(&image);
    const double along = static_cast<double>(width) / bgr.cols;
    draw_line(painter, along, true, reading.lines.middle_column, bgr.rows, reading.middle_column);
    draw_line(painter, along, false, reading.lines.middle_row, bgr.cols, reading.middle_row);
    draw_line(painter, along, true, reading.lines.logo_column, bgr.rows, reading.logo_column);
    draw_line(painter, along, false, reading.lines.logo_row, bgr.cols, reading.logo_row);
    return image;
}

Preview::Preview(QWidget& parent, TrackingLoop& tracking) : tracking_(tracking) {
    picture_ = new QLabel(&parent);
    caption_ = new QLabel(&parent);
    warning_ = new QLabel(&parent);
    picture_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    warning_->setWordWrap(true);
    warning_->setMaximumWidth(PREVIEW_MAX_WIDTH);
    for (QLabel* label : {picture_, caption_, warning_}) label->hide();
    timer_ = new QTimer(&parent);
    QObject::connect(timer_, &QTimer::timeout, &parent, [this] { refresh(); });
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
    picture_->setPixmap(QPixmap::fromImage(preview_image(*frame, reading)));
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
