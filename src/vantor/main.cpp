// vantor: the load remover and item tracker for Diablo II: Resurrected speed-runs. Reads
// vantor.ini from the working directory, starts the timer links, the load recorder and the
// tracking loop, shows the status window until it is closed, then stops everything in order.
#include "vantor_core/log.h"
#include "vantor_igt/app/capture_choice.h"
#include "vantor_igt/app/environment.h"
#include "vantor_igt/app/home_dir.h"
#include "vantor_igt/app/live_links.h"
#include "vantor_igt/app/log_file.h"
#include "vantor_igt/app/screenshot_hotkey.h"
#include "vantor_igt/app/termination_signals.h"
#include "vantor_igt/app/worker.h"
#include "vantor_igt/capture/capture_settings.h"
#include "vantor_igt/capture/window_capture.h"
#include "vantor_igt/items/item_service_client.h"
#include "vantor_igt/items/item_settings.h"
#include "vantor_igt/items/item_tracking.h"
#include "vantor_igt/loads/load_recorder.h"
#include "vantor_igt/platform/console.h"
#include "vantor_igt/platform/display.h"
#include "vantor_igt/platform/dpi.h"
#include "vantor_igt/settings/program_settings.h"
#include "vantor_igt/settings/settings_dialog.h"
#include "vantor_igt/timer/timer_link_set.h"
#include "vantor_igt/tracking/tracking_loop.h"
#include "vantor_igt/ui/app_icon.h"
#include "vantor_igt/ui/status_window.h"

#include <QApplication>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
    using namespace vantor;
    attach_parent_console();
    if (argc > 1) {
        std::cerr << "vantor takes no arguments; it reads " << CONFIG_FILE_NAME << " from the working directory\n";
        return 2;
    }
    const Environment environment = read_environment();
    // Before anything is read or written: the installed program's files are in ~/.config/vantor.
    if (const auto problem = settle_home(environment)) {
        std::cerr << *problem << std::endl;
        return 1;
    }
    declare_dpi_aware();
    // Where there may be no console to show them (Windows), every line also goes to vantor.log.
    std::unique_ptr<LogFile> log_file;
    if (keeps_log_file()) {
        log_file = std::make_unique<LogFile>(LOG_FILE);
        set_log_sink([file = log_file.get()](const std::string& line) {
            const std::string whole = line + "\n";
            std::fwrite(whole.data(), 1, whole.size(), stdout);
            std::fflush(stdout);
            file->write(line);
        });
    }
    // The sink writes to the file: it goes first, on every way out.
    const struct SinkReset {
        ~SinkReset() { set_log_sink({}); }
    } sink_reset;
    // A problem that stops the program at start: on standard error, and in vantor.log too.
    const auto fail = [&log_file](const std::string& line) {
        std::cerr << line << std::endl;
        if (log_file) log_file->write(line);
        return 1;
    };

    Settings config;
    try {
        config = read_config(CONFIG_FILE_NAME);
    } catch (const ConfigError& e) {
        return fail(e.what());
    }
    if (const auto problem = display_problem(environment.has_display)) {
        return fail(*problem);
    }
    init_http();
    QApplication app(argc, argv);
    QApplication::setWindowIcon(app_icon());

    // Start-up order: the timer links (each on a thread of its own), the load recorder, the
    // tracking loop and its thread, the hot-key, then the window. Everything stops on every way
    // out of here. The links are those of the moment: Settings switches them on and off.
    TimerLinkSet links;
    LiveLinks live_links(links);
    // A port the LiveSplit One link cannot have gives one line, and the program goes on without it.
    live_links.apply(config);

    ItemTrackingOptions item_options;
    // The certificates to trust instead of the system's, as OpenSSL's own tools read it: for a
    // private item service or a test stand-in.
    item_options.request_options.ca_file = environment.ca_file;
    ItemTracking items(config.get(API_URL), config.get(API_KEY), std::move(item_options));
    // A device's picture has no game cursor: item tracking waits for the game's window.
    items.set_device_picture(config.get(CAPTURE_SOURCE) == CaptureSource::device);

    TrackingLoopOptions options;
    // The loop makes its frame source anew from the capture's settings when Settings changes them.
    CaptureChoice capture(environment, config);
    options.make_capture = [&capture] { return capture.make_capture(); };
    options.loading_listeners = {&links};
    options.frame_consumer = items.frame_consumer();
    options.capture_parts = environment.capture_parts;
    options.capture_rate = capture.rate();
    // The window refreshes when what it shows changes; it outlives every thread that says so.
    std::atomic<StatusWindow*> shown{nullptr};
    const auto refresh = [&shown] {
        if (StatusWindow* window = shown.load()) window->request_refresh();
    };
    options.on_status_change = refresh;
    TrackingLoop tracking(std::move(options));
    LoadRecorder loads(tracking.changes(), LOAD_LOG_FILE, links, refresh);
    Worker tracking_thread([&tracking] { tracking.run(); }, [&tracking] { tracking.stop(); });

    ScreenshotHotkey hotkey(config, tracking);

    // Settings: a save applies at once, each owner's step in turn: the timer links, item
    // tracking, the capture, the screenshot hot-key, the window's hints.
    Settings running = config;
    const ApplySettings apply = [&](const Settings& before, const Settings& saved) {
        running = saved;
        log_line("Settings saved to " + std::string(CONFIG_FILE_NAME));
        std::vector<std::string> lines;
        const auto take = [&lines](std::vector<std::string> more) {
            lines.insert(lines.end(), more.begin(), more.end());
        };
        take(live_links.apply(before, saved));
        take(items.apply(before, saved));
        take(capture.apply(before, saved, tracking));
        take(hotkey.apply(before, saved));
        if (StatusWindow* window = shown.load()) take(window->apply(before, saved));
        return lines;
    };
    QWidget* main_window = nullptr;
    std::unique_ptr<SettingsDialog> settings;
    StatusWindowOptions window_options;
    window_options.trace_status = environment.trace_status;
    window_options.timer_setup = timer_setup(config);
    window_options.capture_device = chosen_capture_device(config);
    // A crop dragged on the device's picture is saved and applied as Settings would.
    window_options.crop_drawn = [&](const cv::Rect& crop) {
        Settings saved = running;
        saved.set(CAPTURE_CROP, std::optional<cv::Rect>(crop));
        try {
            save_config(saved, CONFIG_FILE_NAME);
        } catch (const ConfigError& e) {
            log_line(std::string(e.what()) + "; the crop is not changed");
            return;
        }
        // apply() replaces running, so the values before go in as a copy of their own.
        for (const std::string& line : apply(Settings(running), saved)) log_line(line);
        if (settings) settings->saved_elsewhere(saved);
    };
    window_options.open_settings = [&] {
        // A dialog left open comes to the front; a closed one opens anew on the file as it is now.
        if (!settings || !settings->visible()) {
            settings = std::make_unique<SettingsDialog>(
                main_window, running, apply,
                SettingsDialogOptions{CONFIG_FILE_NAME, {{"calibration_state", items.calibration_state()}}});
        }
        settings->show();
    };

    int status = 0;
    {
        StatusWindow window(links, tracking, items, &loads, window_options);
        main_window = &window.window();
        shown.store(&window);
        close_on_termination_signals(window.window());
        status = window.run();
        settings.reset();
        // Shutdown order, while the window still stands for the threads that refresh it: the
        // tracking loop (which may finish an item request), the timer links, then the load
        // recorder, which settles every load once no link can deal with more.
        tracking_thread.stop_and_join();
        live_links.stop();
        loads.finish();
        shown.store(nullptr);
    }
    // The hot-key last, so that a screenshot can be taken until the end.
    hotkey.stop();
    return status;
}
