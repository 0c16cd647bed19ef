#include "vantor_igt/status_window.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <iostream>

namespace vantor {

namespace {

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

StatusWindow::StatusWindow(std::vector<const TimerLink*> links, TrackingLoop& tracking, const LoadRecorder* loads,
                           bool trace_status)
    : trace_status_(trace_status), link_label_(link_label(links)),
      window_(std::make_unique<QWidget>()), links_(std::move(links)), loads_(loads), tracking_(tracking) {
    window_->setWindowTitle("Vantor IGT");
    auto* grid = new QGridLayout(window_.get());

    window_status_ = "detecting...";
    grid->addWidget(new QLabel("D2R window:"), 0, 0);
    window_label_ = new QLabel(window_status_);
    grid->addWidget(window_label_, 0, 1);

    timer_status_ = "connecting...";
    grid->addWidget(new QLabel(QString::fromStdString(link_label_)), 1, 0);
    timer_label_ = new QLabel(timer_status_);
    grid->addWidget(timer_label_, 1, 1);

    loads_status_ = QString::fromStdString(load_summary_text({}));
    grid->addWidget(new QLabel("Loads:"), 2, 0);
    loads_label_ = new QLabel(loads_status_);
    grid->addWidget(loads_label_, 2, 1);

    calibrate_button_ = new QPushButton("Calibrate");
    grid->addWidget(calibrate_button_, 3, 0);
    QObject::connect(calibrate_button_, &QPushButton::clicked, window_.get(), [this] { tracking_.calibrate(); });
}

StatusWindow::~StatusWindow() = default;

void StatusWindow::update() {
    set_window_status(QString("%1 - %2").arg(status_text(tracking_.status)).arg(tracking_.fps.load()));
    set_timer_status(timer_text());
    if (loads_ != nullptr) set_loads_status(QString::fromStdString(load_summary_text(*loads_->summary())));
    QTimer::singleShot(REFRESH_INTERVAL_MS, Qt::PreciseTimer, window_.get(), [this] { update(); });
}

// "connected" or "not connected" for one link; each link named when there are two.
QString StatusWindow::timer_text() const {
    if (links_.empty()) return "disabled";
    const auto state = [](const TimerLink* link) { return link->connected() ? "connected" : "not connected"; };
    if (links_.size() == 1) return state(links_.front());
    QStringList parts;
    for (const TimerLink* link : links_) parts << QString("%1 %2").arg(QString::fromStdString(link->name()), state(link));
    return parts.join(", ");
}

int StatusWindow::run() {
    window_->show();
    QTimer::singleShot(0, window_.get(), [this] { update(); });
    return QApplication::exec();
}

void StatusWindow::set_window_status(const QString& text) {
    // Only a new text is set, so the window redraws only when something changed.
    if (text == window_status_) return;
    if (trace_status_) trace("D2R window:", text);
    window_status_ = text;
    window_label_->setText(text);
}

void StatusWindow::set_loads_status(const QString& text) {
    // Only a new text is set, so the window redraws only when something changed.
    if (text == loads_status_) return;
    if (trace_status_) trace("Loads:", text);
    loads_status_ = text;
    loads_label_->setText(text);
}

void StatusWindow::set_timer_status(const QString& text) {
    // Only a new text is set, so the window redraws only when something changed.
    if (text == timer_status_) return;
    if (trace_status_) trace(link_label_.c_str(), text);
    timer_status_ = text;
    timer_label_->setText(text);
}

}  // namespace vantor
