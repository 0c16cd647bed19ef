#include "vantor_igt/gui.h"

#include "vantor_core/json_text.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <iostream>

namespace vantor {

std::string change_event_line(const ChangeEvent& event) {
    Json line;
    line["event"] = event.event;
    line["value"] = event.value;
    return to_json_line(line);
}

namespace {

bool trace_status_requested() {
    const char* value = std::getenv("VANTOR_TRACE_STATUS");
    return value != nullptr && std::string(value) == "1";
}

void trace(const char* line_name, const QString& text) {
    std::cerr << line_name << ' ' << text.toStdString() << std::endl;
}

}  // namespace

namespace {

std::string link_label(const std::vector<TimerLink*>& links) {
    if (links.empty()) return "LiveSplit server:";
    if (links.size() == 1) return links.front()->name();
    return "Timers:";
}

}  // namespace

GUI::GUI(TimerLink* ls_client, VantorClient& client)
    : GUI(ls_client != nullptr ? std::vector<TimerLink*>{ls_client} : std::vector<TimerLink*>{}, client, nullptr) {}

GUI::GUI(std::vector<TimerLink*> links, VantorClient& client, LoadLog* load_log)
    : trace_status_(trace_status_requested()), link_label_(link_label(links)),
      window_(std::make_unique<QWidget>()), links_(std::move(links)), load_log_(load_log), client_(client) {
    window_->setWindowTitle("Vantor IGT");
    auto* grid = new QGridLayout(window_.get());

    d2r_window_status_ = "detecting...";
    grid->addWidget(new QLabel("D2R window:"), 0, 0);
    d2r_window_label_ = new QLabel(d2r_window_status_);
    grid->addWidget(d2r_window_label_, 0, 1);

    ls_client_status_ = "connecting...";
    grid->addWidget(new QLabel(QString::fromStdString(link_label_)), 1, 0);
    ls_client_label_ = new QLabel(ls_client_status_);
    grid->addWidget(ls_client_label_, 1, 1);

    loads_status_ = QString::fromStdString(load_summary_text({}));
    grid->addWidget(new QLabel("Loads:"), 2, 0);
    loads_label_ = new QLabel(loads_status_);
    grid->addWidget(loads_label_, 2, 1);

    calibrate_button_ = new QPushButton("Calibrate");
    grid->addWidget(calibrate_button_, 3, 0);
    QObject::connect(calibrate_button_, &QPushButton::clicked, window_.get(), [this] { client_.calibrate(); });
}

GUI::~GUI() = default;

void GUI::update() {
    write_changes();
    set_d2r_window_status(QString("%1 - %2").arg(status_text(client_.status)).arg(client_.fps.load()));
    set_ls_client_status(timer_status());
    if (load_log_ != nullptr) {
        load_log_->settle();
        set_loads_status(QString::fromStdString(load_summary_text(load_log_->summary())));
    }
    QTimer::singleShot(REFRESH_INTERVAL_MS, Qt::PreciseTimer, window_.get(), [this] { update(); });
}

// "connected" or "not connected" for one link; each link named when there are two.
QString GUI::timer_status() const {
    if (links_.empty()) return "disabled";
    const auto state = [](const TimerLink* link) { return link->connected() ? "connected" : "not connected"; };
    if (links_.size() == 1) return state(links_.front());
    QStringList parts;
    for (const TimerLink* link : links_) parts << QString("%1 %2").arg(QString::fromStdString(link->name()), state(link));
    return parts.join(", ");
}

void GUI::write_changes() {
    while (const auto event = client_.changes.take()) {
        log_line(change_event_line(*event));
        if (load_log_ != nullptr && event->event == IS_LOADING_CHANGE) {
            load_log_->change({event->seq, event->value, event->time_s, event->wall_time});
        }
    }
}

int GUI::run() {
    window_->show();
    QTimer::singleShot(0, window_.get(), [this] { update(); });
    const int status = QApplication::exec();
    // The timer heard of every change straight from the tracking thread, so the log keeps those
    // that came after the last refresh too.
    write_changes();
    return status;
}

void GUI::set_d2r_window_status(const QString& text) {
    if (trace_status_ && text != d2r_window_status_) trace("D2R window:", text);
    d2r_window_status_ = text;
    d2r_window_label_->setText(text);
}

void GUI::set_loads_status(const QString& text) {
    if (trace_status_ && text != loads_status_) trace("Loads:", text);
    loads_status_ = text;
    loads_label_->setText(text);
}

void GUI::set_ls_client_status(const QString& text) {
    if (trace_status_ && text != ls_client_status_) trace(link_label_.c_str(), text);
    ls_client_status_ = text;
    ls_client_label_->setText(text);
}

}  // namespace vantor
