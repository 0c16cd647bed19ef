#include "vantor_igt/gui.h"

#include "vantor_core/json_text.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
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

GUI::GUI(TimerLink* ls_client, VantorClient& client)
    : trace_status_(trace_status_requested()),
      link_label_(ls_client != nullptr ? ls_client->name() : "LiveSplit server:"),
      window_(std::make_unique<QWidget>()), ls_client_(ls_client), client_(client) {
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

    calibrate_button_ = new QPushButton("Calibrate");
    grid->addWidget(calibrate_button_, 2, 0);
    QObject::connect(calibrate_button_, &QPushButton::clicked, window_.get(), [this] { client_.calibrate(); });
}

GUI::~GUI() = default;

void GUI::update() {
    write_changes();
    set_d2r_window_status(QString("%1 - %2").arg(status_text(client_.status)).arg(client_.fps.load()));
    if (ls_client_ == nullptr) {
        set_ls_client_status("disabled");
    } else {
        set_ls_client_status(ls_client_->connected() ? "connected" : "not connected");
    }
    QTimer::singleShot(REFRESH_INTERVAL_MS, Qt::PreciseTimer, window_.get(), [this] { update(); });
}

void GUI::write_changes() {
    while (const auto event = client_.changes.take()) {
        log_line(change_event_line(*event));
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

void GUI::set_ls_client_status(const QString& text) {
    if (trace_status_ && text != ls_client_status_) trace(link_label_.c_str(), text);
    ls_client_status_ = text;
    ls_client_label_->setText(text);
}

}  // namespace vantor
