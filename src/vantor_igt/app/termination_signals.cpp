#include "vantor_igt/app/termination_signals.h"

#include <QTimer>
#include <QWidget>

#include <atomic>
#include <csignal>

namespace vantor {

namespace {

std::atomic<bool> termination_requested{false};

// The first signal closes the window, which shuts down in order; a second one, while the
// shutdown waits for something, ends the program at once.
extern "C" void request_termination(int) {
    termination_requested = true;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

}  // namespace

void close_on_termination_signals(QWidget& window) {
    std::signal(SIGINT, request_termination);
    std::signal(SIGTERM, request_termination);
    // A signal handler may only set a flag; the window is closed from the event loop.
    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, &window, [&window] {
        if (termination_requested.exchange(false)) {
            window.close();
        }
    });
    poll->start(250);
}

}  // namespace vantor
