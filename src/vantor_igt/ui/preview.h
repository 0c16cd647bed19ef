// "What Vantor sees": the captured client area, scaled down, with the four probe lines of
// loading detection drawn over it (each line's black margins in one colour, the rest in
// another) and a caption with the verdict, so that a runner can see why a load is or is not
// detected.
#pragma once

#include "vantor_core/frame.h"
#include "vantor_core/loading_detection.h"
#include "vantor_igt/tracking/tracking_loop.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QTimer;
class QWidget;

namespace vantor {

inline constexpr int PREVIEW_MAX_WIDTH = 480;
inline constexpr int PREVIEW_INTERVAL_MS = 200;  // at most 5 pictures a second
// The probe lines with no black pixel this long, the window found, give the warning caption.
inline constexpr double NO_BLACK_WARNING_S = 10.0;
inline const QColor PREVIEW_MARGIN_COLOR(255, 48, 48);
inline const QColor PREVIEW_LINE_COLOR(48, 224, 255);

// "loading: wide box", "loading: square box", "loading: logo" or "play".
QString preview_caption(const std::optional<LoadingLayout>& layout);
// "no picture: not found", "no picture: minimized": while no window is read.
QString no_picture_caption(WindowState state);
inline const QString NO_BLACK_WARNING =
    "no black on the probe lines for 10 s: if loading screens show no black either, check brightness, HDR and the "
    "captured window";

// The frame scaled to at most `max_width` pixels wide (never enlarged), R,G,B, with the reading's
// four lines drawn over it.
QImage preview_image(const Frame& bgr, const ProbeLineReading& reading, int max_width = PREVIEW_MAX_WIDTH);
// A device's whole picture so scaled, the game's picture (`source.crop`) framed in it and the
// reading's lines (of the game's picture) drawn where they lie.
QImage preview_source_image(const SourcePicture& source, const ProbeLineReading& reading,
                            int max_width = PREVIEW_MAX_WIDTH);
inline const QColor PREVIEW_CROP_COLOR(255, 214, 0);

// The rectangle dragged from `from` to `to` on a preview `scale` times the size of a picture of
// `size` (both corners in the preview's pixels), in the picture's pixels, clipped to it; none
// when it is less than 8 pixels of the picture either way.
std::optional<cv::Rect> dragged_crop(QPoint from, QPoint to, double scale, cv::Size size);

// The preview's widgets and its timer. While shown it asks the tracking loop for a whole frame
// at most every PREVIEW_INTERVAL_MS and shows the last one; hidden, it asks for nothing.
class Preview {
public:
    // Called with the rectangle a runner dragged on a device's picture: the game's picture.
    using CropDrawn = std::function<void(const cv::Rect& crop)>;

    // The widgets are children of `parent`, hidden at first. `crop_drawn`: what a drag on a
    // device's picture sets (none: the picture takes no drag).
    Preview(QWidget& parent, TrackingLoop& tracking, CropDrawn crop_drawn = {});
    ~Preview();
    Preview(const Preview&) = delete;
    Preview& operator=(const Preview&) = delete;

    void set_open(bool open);
    bool open() const { return open_; }
    // One look: asks for the next whole frame and shows the latest.
    void refresh();

    QLabel* picture() const { return picture_; }
    QLabel* caption() const { return caption_; }
    QLabel* warning() const { return warning_; }

    // The preview's pixels: a drag from `from` to `to` on the picture shown.
    void drag(QPoint from, QPoint to);

private:
    class DragWatcher;
    TrackingLoop& tracking_;
    CropDrawn crop_drawn_;
    // The device's picture shown, and its scale in the preview: what a drag is measured on.
    std::optional<cv::Size> source_size_;
    double source_scale_ = 1.0;
    DragWatcher* watcher_ = nullptr;
    QLabel* picture_ = nullptr;
    QLabel* caption_ = nullptr;
    QLabel* warning_ = nullptr;
    QTimer* timer_ = nullptr;
    bool open_ = false;
};

}  // namespace vantor
