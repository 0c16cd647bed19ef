// vantor: the load remover and item tracker for Diablo II: Resurrected speed-runs. Reads
// vantor.ini from the working directory, starts the LiveSplit link and the tracking loop,
// shows the status window until it is closed, then stops everything in order.
#include "vantor_igt/capture/platform_capture.h"
#include "vantor_igt/config.h"
#include "vantor_igt/gui.h"
#include "vantor_igt/live_split_client.h"
#include "vantor_igt/live_split_one_server.h"
#include "vantor_igt/load_log.h"
#include "vantor_igt/shell.h"
#include "vantor_igt/vantor_client.h"

#include <QApplication>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

int main(int argc, char** argv) {
    using namespace vantor;
    if (argc > 1) {
        std::cerr << "vantor takes no arguments; it reads " << CONFIG_FILE_NAME << " from the working directory\n";
        return 2;
    }
    declare_dpi_aware();

    Config config;
    try {
        config = read_config(CONFIG_FILE_NAME);
    } catch (const ConfigError& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    if (const auto problem = display_problem()) {
        std::cerr << *problem << std::endl;
        return 1;
    }
    init_http();
    QApplication app(argc, argv);

    // Start-up order: the LiveSplit thread, the tracking client and its thread, the hot-key,
    // then the window. The workers stop and join on every way out of here.
    std::unique_ptr<LiveSplitClient> ls_client;
    std::unique_ptr<Worker> ls_worker;
    if (config.livesplit_enabled) {
        ls_client = std::make_unique<LiveSplitClient>();
        LiveSplitClient& link = *ls_client;
        ls_worker = std::make_unique<Worker>([&link] { link.run(); }, [&link] { link.stop(); });
    }

    // The LiveSplit One link runs on a thread of its own from here until it is destroyed at the
    // end of main. A port it cannot have gives one line, and the program goes on without it.
    std::unique_ptr<LiveSplitOneServer> lso_server;
    if (config.livesplit_one_enabled) {
        LiveSplitOneOptions lso_options;
        lso_options.port = config.livesplit_one_port;
        lso_server = std::make_unique<LiveSplitOneServer>(lso_options);
        if (!lso_server->listen()) lso_server.reset();
    }

    VantorClientOptions options;
    if (const char* ca_file = std::getenv("SSL_CERT_FILE"); ca_file != nullptr && *ca_file != '\0') {
        // The certificates to trust instead of the system's, as OpenSSL's own tools read it:
        // for a private item service or a test stand-in.
        options.request_options.ca_file = ca_file;
    }
    if (ls_client) {
        options.timer_links.push_back(ls_client.get());
    }
    if (lso_server) {
        options.timer_links.push_back(lso_server.get());
    }
    const std::vector<TimerLink*> links = options.timer_links;
    // Settled and written out last, once every link has stopped, so nothing waits for a link.
    LoadLog load_log(LOAD_LOG_FILE, std::vector<const TimerLink*>(links.begin(), links.end()));
    VantorClient client(config.api_url, config.api_key, std::move(options));
    Worker tracking([&client] { client.run(); }, [&client] { client.stop(); });

    ScreenshotHotkey hotkey(config, client);

    int status = 0;
    {
        GUI gui(links, client, &load_log);
        close_on_termination_signals(gui.window());
        status = gui.run();
    }

    // Shutdown order: the tracking loop (which may finish an item request), the LiveSplit
    // link, and the hot-key last, so that a screenshot can be taken until the end.
    tracking.stop_and_join();
    if (ls_worker) {
        ls_worker->stop_and_join();
    }
    hotkey.stop();
    return status;
}
