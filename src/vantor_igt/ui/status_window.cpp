#include "vantor_igt/ui/status_window.h"

#include "vantor_core/log.h"

#include <opencv2/imgproc.hpp>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <iostream>

namespace vantor {

namespace {

constexpr double CALIBRATION_PICTURE_MAX_WIDTH = 960;

void trace(const char* line_name, const QString& text) {
    std::cerr << line_name << ' ' << text.toStdString() << std::endl;
}

}  // namespace

namespace {

std::string link_label(const std::vector<const TimerLink*>& links) {
    if (links.empty()) return "LiveSplit server:";
    if (links.size() == 1) return links.front()->name();
    return "Timers:";
}

}  // namespace

StatusWindow::StatusWindow(std::vector<const TimerLink*> links, TrackingLoop& tracking, ItemTracking& items,
                           const LoadRecorder* loads, StatusWindowOptions options)
    : options_(std::move(options)),
      link_label_(link_label(links)),
      window_(std::make_unique<QWidget>()),
      links_(std::move(links)),
      loads_(loads),
      tracking_(tracking),
      items_(items) {
    window_->setWindowTitle("Vantor IGT");
    auto* grid = new QGridLayout(window_.get());

    window_status_ = "detecting...";
    grid->addWidget(new QLabel("D2R window:"), 0, 0);
    window_label_ = new QLabel(window_status_);
    grid->addWidget(window_label_, 0, 1);

    timer_status_ = "connecting...";
    link_label_widget_ = new QLabel(QString::fromStdString(link_label_));
    grid->addWidget(link_label_widget_, 1, 0);
    timer_label_ = new QLabel(timer_status_);
    grid->addWidget(timer_label_, 1, 1);

    loads_status_ = QString::fromStdString(load_summary_text({}));
    grid->addWidget(new QLabel("Loads:"), 2, 0);
    loads_label_ = new QLabel(loads_status_);
    grid->addWidget(loads_label_, 2, 1);

    calibrate_button_ = new QPushButton("Calibrate");
    grid->addWidget(calibrate_button_, 3, 0);
    QObject::connect(calibrate_button_, &QPushButton::clicked, window_.get(), [this] { calibrate(); });

    if (options_.open_settings) {
        settings_button_ = new QPushButton("Settings");
        grid->addWidget(settings_button_, 3, 2);
        QObject::connect(settings_button_, &QPushButton::clicked, window_.get(), [this] { options_.open_settings(); });
    }

    // "What Vantor sees", under the three lines; as the runner last left it.
    preview_button_ = new QPushButton("What Vantor sees");
    preview_button_->setCheckable(true);
    grid->addWidget(preview_button_, 3, 1);
    preview_ = std::make_unique<Preview>(*window_, tracking_);
    grid->addWidget(preview_->picture(), 4, 0, 1, 3);
    grid->addWidget(preview_->caption(), 5, 0, 1, 3);
    grid->addWidget(preview_->warning(), 6, 0, 1, 3);
    const QSettings saved(QString::fromStdString(options_.settings_file.string()), QSettings::IniFormat);
    const bool open = saved.value("preview/open", false).toBool();
    preview_button_->setChecked(open);
    preview_->set_open(open);
    QObject::connect(preview_button_, &QPushButton::toggled, window_.get(), [this](bool on) { set_preview_open(on); });

    // One timer for every refresh, started anew at the end of each: nothing is made per refresh.
    refresh_ = new QTimer(window_.get());
    refresh_->setSingleShot(true);
    refresh_->setTimerType(Qt::PreciseTimer);
    QObject::connect(refresh_, &QTimer::timeout, window_.get(), [this] { update(); });
}

StatusWindow::~StatusWindow() = default;

void StatusWindow::update() {
    set_window_status(QString("%1 - %2").arg(window_state_text(tracking_.window_state())).arg(tracking_.fps()));
    const std::vector<const TimerLink*> links = options_.links_now ? options_.links_now() : links_;
    if (const std::string label = link_label(links); label != link_label_) {
        link_label_ = label;
        link_label_widget_->setText(QString::fromStdString(label));
    }
    set_timer_status(timer_text(links));
    if (loads_ != nullptr) set_loads_status(QString::fromStdString(load_summary_text(*loads_->summary())));
    refresh_->start(PERIODIC_REFRESH_MS);
}

void StatusWindow::request_refresh() {
    if (refresh_requested_.exchange(true)) return;
    QMetaObject::invokeMethod(
        window_.get(),
        [this] {
            refresh_requested_ = false;
            update();
        },
        Qt::QueuedConnection);
}

// "connected" (or "connected (pipe)") or "not connected" for one link; each link named when
// there are two.
QString StatusWindow::timer_text(const std::vector<const TimerLink*>& links) const {
    if (links.empty()) return "disabled";
    const auto state = [](const TimerLink* link) { return QString::fromStdString(link->connection_text()); };
    if (links.size() == 1) return state(links.front());
    QStringList parts;
    for (const TimerLink* link : links)
        parts << QString("%1 %2").arg(QString::fromStdString(link->name()), state(link));
    return parts.join(", ");
}

void StatusWindow::set_preview_open(bool open) {
    preview_->set_open(open);
    window_->adjustSize();
    QSettings saved(QString::fromStdString(options_.settings_file.string()), QSettings::IniFormat);
    saved.setValue("preview/open", open);
    saved.sync();
    if (saved.status() != QSettings::NoError) {
        log_line("Cannot save the window's settings to " + options_.settings_file.string() +
                 "; the preview opens closed next time");
    }
}

QWidget* StatusWindow::calibrate() {
    const CalibrationOutcome outcome = items_.calibrate(tracking_.fresh_whole_frame());
    auto* dialog = new QDialog(window_.get());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle("Calibrate");
    auto* layout = new QVBoxLayout(dialog);
    if (!outcome.picture.empty()) {
        // The picture as it was measured, scaled to fit beside the game.
        auto* picture = new QLabel(dialog);
        cv::Mat rgb;
        const double scale = std::min(1.0, CALIBRATION_PICTURE_MAX_WIDTH / static_cast<double>(outcome.picture.cols));
        cv::resize(outcome.picture, rgb, cv::Size(), scale, scale, cv::INTER_AREA);
        cv::cvtColor(rgb, rgb, cv::COLOR_BGR2RGB);
        picture->setPixmap(QPixmap::fromImage(
            QImage(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step), QImage::Format_RGB888).copy()));
        picture->setObjectName("calibration picture");
        layout->addWidget(picture);
    }
    auto* message = new QLabel(QString::fromStdString(outcome.message), dialog);
    message->setObjectName("calibration message");
    message->setWordWrap(true);
    layout->addWidget(message);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    layout->addWidget(buttons);
    // Not modal: the window and the preview go on while the runner looks.
    dialog->show();
    return dialog;
}

int StatusWindow::run() {
    window_->show();
    QTimer::singleShot(0, window_.get(), [this] { update(); });
    return QApplication::exec();
}

void StatusWindow::set_window_status(const QString& text) {
    // Only a new text is set, so the window redraws only when something changed.
    if (text == window_status_) return;
    if (options_.trace_status) trace("D2R window:", text);
    window_status_ = text;
    window_label_->setText(text);
}

void StatusWindow::set_loads_status(const QString& text) {
    // Only a new text is set, so the window redraws only when something changed.
    if (text == loads_status_) return;
    if (options_.trace_status) trace("Loads:", text);
    loads_status_ = text;
    loads_label_->setText(text);
}

void StatusWindow::set_timer_status(const QString& text) {
    // Only a new text is set, so the window redraws only when something changed.
    if (text == timer_status_) return;
    if (options_.trace_status) trace(link_label_.c_str(), text);
    timer_status_ = text;
    timer_label_->setText(text);
}

}  // namespace vantor
