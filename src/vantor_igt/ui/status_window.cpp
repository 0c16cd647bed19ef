/*
 * Builds the window's widgets once, then keeps their texts in step with what the tracking loop,
 * the timer links and the load recorder publish. run() schedules the first update(); update()
 * polls those sources, hands the texts to setters and rearms the single-shot timer for the next
 * pass, while request_refresh() queues an extra pass from another thread. The setters remember the
 * last text of their line and return early when it is unchanged, so a remembered text and its
 * label must change together. Saved settings come in through apply(), and the preview's open state
 * is written back to the window's own file.
 */
#include "vantor_igt/ui/status_window.h"

#include "vantor_core/log.h"
#include "vantor_igt/capture/capture_settings.h"

#include <opencv2/imgproc.hpp>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <iostream>

namespace vantor {

namespace {

constexpr double CALIBRATION_PICTURE_MAX_WIDTH = 960;

// The grid's rows: each line with its hint under it, then the buttons and the preview.
constexpr int WINDOW_ROW = 0;
constexpr int WINDOW_HINT_ROW = 1;
constexpr int TIMER_ROW = 2;
constexpr int TIMER_HINT_ROW = 3;
constexpr int LOADS_ROW = 4;
constexpr int COST_ROW = 5;
constexpr int BUTTON_ROW = 6;
constexpr int PREVIEW_PICTURE_ROW = 7;
constexpr int PREVIEW_CAPTION_ROW = 8;
constexpr int PREVIEW_WARNING_ROW = 9;

// std::endl flushes, so a program reading standard error gets the line at once.
void trace(const QString& line_name, const QString& text) {
    std::cerr << line_name.toStdString() << ' ' << text.toStdString() << std::endl;
}

}  // namespace

namespace {

// Used for the first label and again on each refresh, since links can be switched on and off while
// the window is open.
std::string link_label(const TimerLinks& links) {
    if (links.empty()) return "LiveSplit server:";
    if (links.size() == 1) return links.front()->name();
    return "Timers:";
}

}  // namespace

// Members are initialised in the order the header declares them, not the order listed here.
// options_ comes first, so timer_setup_ and capture_device_ copy from the member and not from the
// moved-from parameter; link_label_ reads the parameter because links_ is set only later.
StatusWindow::StatusWindow(const TimerLinkSet& links, TrackingLoop& tracking, ItemTracking& items,
                           const LoadRecorder* loads, StatusWindowOptions options)
    : options_(std::move(options)),
      link_label_(link_label(links.links())),
      window_(std::make_unique<QWidget>()),
      timer_setup_(options_.timer_setup),
      capture_device_(options_.capture_device),
      links_(links),
      loads_(loads),
      tracking_(tracking),
      items_(items) {
    window_->setWindowTitle("Vantor IGT");
    // The layout sits on window_, so widgets added to it become its children and are deleted with
    // it; the raw pointers kept in the members own nothing.
    auto* grid = new QGridLayout(window_.get());

    // The same text goes into the member and the label, because set_window_status() compares with
    // the member alone. These starting texts bypass the setters and so are not traced.
    window_status_ = "detecting...";
    window_title_ = new QLabel(window_title());
    grid->addWidget(window_title_, WINDOW_ROW, 0);
    window_label_ = new QLabel(window_status_);
    grid->addWidget(window_label_, WINDOW_ROW, 1);
    // The hints: what to do next, shown only while there is something to do.
    window_hint_label_ = new QLabel;
    window_hint_label_->setObjectName("window hint");
    // An explicitly hidden child stays hidden when run() shows the window; show_hint() brings it
    // back.
    window_hint_label_->hide();
    grid->addWidget(window_hint_label_, WINDOW_HINT_ROW, 1);

    timer_status_ = "connecting...";
    link_label_widget_ = new QLabel(QString::fromStdString(link_label_));
    grid->addWidget(link_label_widget_, TIMER_ROW, 0);
    timer_label_ = new QLabel(timer_status_);
    grid->addWidget(timer_label_, TIMER_ROW, 1);
    timer_hint_row_ = new QWidget;
    auto* hint_row = new QHBoxLayout(timer_hint_row_);
    hint_row->setContentsMargins(0, 0, 0, 0);
    timer_hint_label_ = new QLabel;
    timer_hint_label_->setObjectName("timer hint");
    hint_row->addWidget(timer_hint_label_);
    auto* how_to = new QPushButton("How to connect");
    how_to->setObjectName("how to connect");
    how_to->setFlat(true);
    how_to->setCursor(Qt::PointingHandCursor);
    // Drawn as a link: the row reads as a sentence with somewhere to click.
    how_to->setStyleSheet("QPushButton { color: palette(link); text-decoration: underline; border: none; }");
    hint_row->addWidget(how_to);
    hint_row->addStretch();
    QObject::connect(how_to, &QPushButton::clicked, window_.get(), [this] { how_to_connect(); });
    timer_hint_row_->hide();
    grid->addWidget(timer_hint_row_, TIMER_HINT_ROW, 1);

    // An empty summary gives the text for no loads, which stays for good when loads_ is null.
    loads_status_ = QString::fromStdString(load_summary_text({}));
    grid->addWidget(new QLabel("Loads:"), LOADS_ROW, 0);
    loads_label_ = new QLabel(loads_status_);
    grid->addWidget(loads_label_, LOADS_ROW, 1);

    // What the capture costs on this machine: the one place a runner can see it.
    cost_status_ = "measuring...";
    grid->addWidget(new QLabel("Cost:"), COST_ROW, 0);
    cost_label_ = new QLabel(cost_status_);
    cost_label_->setObjectName("cost");
    grid->addWidget(cost_label_, COST_ROW, 1, 1, 2);

    calibrate_button_ = new QPushButton("Calibrate");
    grid->addWidget(calibrate_button_, BUTTON_ROW, 0);
    QObject::connect(calibrate_button_, &QPushButton::clicked, window_.get(), [this] { calibrate(); });

    if (options_.open_settings) {
        settings_button_ = new QPushButton("Settings");
        grid->addWidget(settings_button_, BUTTON_ROW, 2);
        QObject::connect(settings_button_, &QPushButton::clicked, window_.get(), [this] { options_.open_settings(); });
    }

    // "What Vantor sees", under the three lines; as the runner last left it.
    preview_button_ = new QPushButton("What Vantor sees");
    preview_button_->setCheckable(true);
    grid->addWidget(preview_button_, BUTTON_ROW, 1);
    preview_ = std::make_unique<Preview>(*window_, tracking_, options_.crop_drawn);
    grid->addWidget(preview_->picture(), PREVIEW_PICTURE_ROW, 0, 1, 3);
    grid->addWidget(preview_->caption(), PREVIEW_CAPTION_ROW, 0, 1, 3);
    grid->addWidget(preview_->warning(), PREVIEW_WARNING_ROW, 0, 1, 3);
    // A file that cannot be read leaves the preview closed.
    bool open = false;
    try {
        open = read_settings(options_.settings_file, WINDOW_SETTINGS).get(PREVIEW_OPEN);
    } catch (const ConfigError&) {
        open = false;
    }
    // Set before toggled is connected, so restoring the saved state does not run
    // set_preview_open() and write the file again.
    preview_button_->setChecked(open);
    preview_->set_open(open);
    QObject::connect(preview_button_, &QPushButton::toggled, window_.get(), [this](bool on) { set_preview_open(on); });

    // One timer for every refresh, started anew at the end of each: nothing is made per refresh.
    refresh_ = new QTimer(window_.get());
    refresh_->setSingleShot(true);
    refresh_->setTimerType(Qt::PreciseTimer);
    QObject::connect(refresh_, &QTimer::timeout, window_.get(), [this] { update(); });
}

// Defined here because the header only forward-declares QWidget, and unique_ptr needs the complete
// type to delete it. preview_ is declared after window_ and so is destroyed before it.
StatusWindow::~StatusWindow() = default;

void StatusWindow::update() {
    const WindowState state = tracking_.window_state();
    if (capture_device_) {
        // A device's picture is there or not; the first line names the device.
        const bool shown = state == WindowState::playing || state == WindowState::loading;
        // With a device named "Cam" the line reads "Cam - 60" while a picture arrives and "Cam -
        // not found" otherwise.
        set_window_status(QString("%1 - %2")
                              .arg(QString::fromStdString(*capture_device_))
                              .arg(shown ? QString::number(tracking_.fps()) : QString("not found")));
    } else {
        set_window_status(QString("%1 - %2").arg(window_state_text(state)).arg(tracking_.fps()));
    }
    // One list serves both the label and the status, so the two agree within a refresh even if
    // Settings switches a link meanwhile.
    const TimerLinks links = links_.links();
    // The label changes before set_timer_status() runs, as that traces its text under link_label_.
    if (const std::string label = link_label(links); label != link_label_) {
        link_label_ = label;
        link_label_widget_->setText(QString::fromStdString(label));
    }
    set_timer_status(timer_text(links));
    if (loads_ != nullptr) set_loads_status(QString::fromStdString(load_summary_text(*loads_->summary())));
    // Without a cost the line keeps its last text, at first "measuring...".
    if (const auto cost = tracking_.capture_cost()) set_cost_status(QString::fromStdString(capture_cost_text(*cost)));
    update_hints();
    // start() on a running timer restarts it, so a requested refresh pushes the periodic one back
    // instead of adding a second chain. Leaving this out would end the periodic refreshes.
    refresh_->start(PERIODIC_REFRESH_MS);
}

void StatusWindow::update_hints() {
    // The hints concern the game's window, so a capture device clears them.
    set_window_hint(capture_device_ ? QString() : window_hint_text(tracking_.window_state()));
    const TimerLinks links = links_.links();
    // One connected link is enough; with no links any_of gives false, and timer_setup_ goes along
    // to the hint text.
    const bool connected = std::any_of(links.begin(), links.end(), [](const auto& link) { return link->connected(); });
    set_timer_hint(timer_hint_text(timer_setup_, connected));
}

void StatusWindow::set_timer_setup(const TimerSetup& setup) {
    timer_setup_ = setup;
    update_hints();
}

std::vector<std::string> StatusWindow::apply(const Settings& /*before*/, const Settings& after) {
    // The setup goes first, so an update() caused by a new capture device already works with it.
    // The old settings are not needed, since set_capture_device() compares with its own member.
    set_timer_setup(timer_setup(after));
    set_capture_device(chosen_capture_device(after));
    return {};
}

QString StatusWindow::window_title() const { return capture_device_ ? "Capture device:" : "D2R window:"; }

void StatusWindow::set_capture_device(std::optional<std::string> device) {
    if (device == capture_device_) return;
    capture_device_ = std::move(device);
    window_title_->setText(window_title());
    // Refreshes at once, so the old source's status does not stand beside the new label until the
    // timer fires.
    update();
}

QDialog* StatusWindow::how_to_connect() {
    // The QPointer turns null when the dialog is destroyed, so the next click opens a new page
    // with the current timer_setup_. A page still there is only raised.
    if (how_to_connect_.isNull()) {
        how_to_connect_ = open_how_to_connect(*window_, timer_setup_);
    } else {
        how_to_connect_->raise();
        how_to_connect_->activateWindow();
    }
    return how_to_connect_.data();
}

void StatusWindow::request_refresh() {
    // A previous value of true means a refresh is already queued and has not begun, so it will
    // show this change too.
    if (refresh_requested_.exchange(true)) return;
    QMetaObject::invokeMethod(
        window_.get(),
        [this] {
            // Cleared before update(), so a change arriving while the lines are being read queues
            // another refresh. Cleared afterwards, that request would be swallowed until the
            // periodic timer.
            refresh_requested_ = false;
            update();
        },
        Qt::QueuedConnection);
}

// "connected" (or "connected (pipe)") or "not connected" for one link; each link named when
// there are two.
QString StatusWindow::timer_text(const TimerLinks& links) const {
    if (links.empty()) return "disabled";
    const auto state = [](const std::shared_ptr<const TimerLink>& link) {
        return QString::fromStdString(link->connection_text());
    };
    if (links.size() == 1) return state(links.front());
    QStringList parts;
    for (const auto& link : links) parts << QString("%1 %2").arg(QString::fromStdString(link->name()), state(link));
    return parts.join(", ");
}

void StatusWindow::set_preview_open(bool open) {
    // The preview switches before the file is touched, so a failed save still leaves it as the
    // runner asked.
    preview_->set_open(open);
    window_->adjustSize();
    try {
        // The file is read again and one value replaced, so the other settings in it are kept; if
        // reading fails, nothing is written.
        Settings saved = read_settings(options_.settings_file, WINDOW_SETTINGS);
        saved.set(PREVIEW_OPEN, open);
        save_settings(saved, WINDOW_SETTINGS, options_.settings_file, window_settings_style());
    } catch (const ConfigError&) {
        log_line("Cannot save the window's settings to " + options_.settings_file.string() +
                 "; the preview opens closed next time");
    }
}

QWidget* StatusWindow::calibrate() {
    const CalibrationOutcome outcome = items_.calibrate(tracking_.fresh_whole_frame());
    auto* dialog = new QDialog(window_.get());
    // The dialog deletes itself when closed, OK included, so the returned pointer is good only
    // while it is open.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle("Calibrate");
    auto* layout = new QVBoxLayout(dialog);
    // An outcome without a picture shows its message alone; this check also keeps a width of zero
    // out of the division below.
    if (!outcome.picture.empty()) {
        // The picture as it was measured, scaled to fit beside the game.
        auto* picture = new QLabel(dialog);
        cv::Mat rgb;
        // Shrinks but never enlarges: 1920 columns give 960 / 1920 = 0.5, while 640 give 1.5,
        // capped at 1.0.
        const double scale = std::min(1.0, CALIBRATION_PICTURE_MAX_WIDTH / static_cast<double>(outcome.picture.cols));
        cv::resize(outcome.picture, rgb, cv::Size(), scale, scale, cv::INTER_AREA);
        cv::cvtColor(rgb, rgb, cv::COLOR_BGR2RGB);
        // The QImage only borrows rgb's pixels, so copy() gives it its own before rgb goes out of
        // scope. The step is passed because a row's length in bytes may differ from cols * 3.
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
    // Runs once the event loop starts, and begins the chain of periodic refreshes.
    QTimer::singleShot(0, window_.get(), [this] { update(); });
    return QApplication::exec();
}

void StatusWindow::set_window_status(const QString& text) {
    // Only a new text is set, so the window redraws only when something changed.
    if (text == window_status_) return;
    if (options_.trace_status) trace(window_title(), text);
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

void StatusWindow::set_cost_status(const QString& text) {
    if (text == cost_status_) return;
    if (options_.trace_status) trace("Cost:", text);
    cost_status_ = text;
    cost_label_->setText(text);
}

void StatusWindow::show_hint(QWidget& hint, bool shown) {
    // isVisibleTo() tells whether the hint would show if the window did, so the comparison also
    // holds before the window is shown, when isVisible() is false for every child.
    if (hint.isVisibleTo(window_.get()) == shown) return;
    hint.setVisible(shown);
    // The window fits its lines again, without the room of a hint that went away.
    window_->adjustSize();
}

void StatusWindow::set_window_hint(const QString& text) {
    if (text == window_hint_) return;
    // "(none)" marks in the trace that a hint went away, where an empty text would leave only the
    // label.
    if (options_.trace_status) trace("Hint: " + window_title(), text.isEmpty() ? "(none)" : text);
    window_hint_ = text;
    window_hint_label_->setText(text);
    // Going from one hint to another changes just the text; the window is resized only when the
    // hint appears or disappears.
    show_hint(*window_hint_label_, !text.isEmpty());
}

void StatusWindow::set_timer_hint(const QString& text) {
    if (text == timer_hint_) return;
    if (options_.trace_status) trace(("Hint: " + link_label_).c_str(), text.isEmpty() ? "(none)" : text);
    timer_hint_ = text;
    timer_hint_label_->setText(text);
    // The whole row is shown or hidden, so the How to connect link comes and goes with the text.
    show_hint(*timer_hint_row_, !text.isEmpty());
}

void StatusWindow::set_timer_status(const QString& text) {
    // Only a new text is set, so the window redraws only when something changed.
    if (text == timer_status_) return;
    if (options_.trace_status) trace(link_label_.c_str(), text);
    timer_status_ = text;
    timer_label_->setText(text);
}

}  // namespace vantor
