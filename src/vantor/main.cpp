// vantor: the load remover and item tracker for Diablo II: Resurrected speed-runs. Reads
// vantor.ini from the working directory, starts the timer links, the load recorder and the
// tracking loop, shows the status window until it is closed, then stops everything in order.
#include "vantor_core/log.h"
#include "vantor_igt/app/config.h"
#include "vantor_igt/app/home_dir.h"
#include "vantor_igt/app/log_file.h"
#include "vantor_igt/app/screenshot_hotkey.h"
#include "vantor_igt/app/termination_signals.h"
#include "vantor_igt/app/worker.h"
#include "vantor_igt/capture/window_capture.h"
#include "vantor_igt/items/item_service_client.h"
#include "vantor_igt/items/item_tracking.h"
#include "vantor_igt/loads/load_recorder.h"
#include "vantor_igt/platform/console.h"
#include "vantor_igt/platform/display.h"
#include "vantor_igt/platform/dpi.h"
#include "vantor_igt/timer/live_split_client.h"
#include "vantor_igt/timer/live_split_one_server.h"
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
    // Before anything is read or written: the installed program's files are in ~/.config/vantor.
    if (const auto problem = settle_home()) {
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

    const Environment environment = read_environment();
    Config config;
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
    // out of here.
    std::vector<TimerLink*> links;
    std::unique_ptr<LiveSplitClient> live_split;
    if (config.livesplit_enabled) {
        live_split = std::make_unique<LiveSplitClient>();
        live_split->start();
        links.push_back(live_split.get());
    }
    // A port the LiveSplit One link cannot have gives one line, and the program goes on without it.
    std::unique_ptr<LiveSplitOneServer> live_split_one;
    if (config.livesplit_one_enabled) {
        LiveSplitOneOptions options;
        options.port = config.livesplit_one_port;
        options.origins = config.livesplit_one_origins;
        live_split_one = std::make_unique<LiveSplitOneServer>(options);
        if (live_split_one->start()) {
            links.push_back(live_split_one.get());
        } else {
            live_split_one.reset();
        }
    }
    const std::vector<const TimerLink*> watched(links.begin(), links.end());

    ItemTrackingOptions item_options;
    // The certificates to trust instead of the system's, as OpenSSL's own tools read it: for a
    // private item service or a test stand-in.
    item_options.request_options.ca_file = environment.ca_file;
    ItemTracking items(config.api_url, config.api_key, std::move(item_options));

    TrackingLoopOptions options;
    const CaptureSettings capture{environment.frame_source, config.replay_image, environment.display,
                                  environment.x11_shared_memory, config.capture_method};
    options.make_capture = [capture] { return make_window_capture(capture); };
    options.loading_listeners.assign(links.begin(), links.end());
    options.frame_consumer = items.frame_consumer();
    options.capture_parts = environment.capture_parts;
    // The window refreshes when what it shows changes; it outlives every thread that says so.
    std::atomic<StatusWindow*> shown{nullptr};
    const auto refresh = [&shown] {
        if (StatusWindow* window = shown.load()) window->request_refresh();
    };
    options.on_status_change = refresh;
    TrackingLoop tracking(std::move(options));
    LoadRecorder loads(tracking.changes(), LOAD_LOG_FILE, watched, refresh);
    Worker tracking_thread([&tracking] { tracking.run(); }, [&tracking] { tracking.stop(); });

    ScreenshotHotkey hotkey(config, tracking);

    int status = 0;
    {
        StatusWindow window(watched, tracking, items, &loads, {environment.trace_status, WINDOW_SETTINGS_FILE});
        shown.store(&window);
        close_on_termination_signals(window.window());
        status = window.run();
        // Shutdown order, while the window still stands for the threads that refresh it: the
        // tracking loop (which may finish an item request), the timer links, then the load
        // recorder, which settles every load once no link can deal with more.
        tracking_thread.stop_and_join();
        if (live_split) live_split->stop();
        if (live_split_one) live_split_one->stop();
        loads.finish();
        shown.store(nullptr);
    }
    // The hot-key last, so that a screenshot can be taken until the end.
    hotkey.stop();
    return status;
}
