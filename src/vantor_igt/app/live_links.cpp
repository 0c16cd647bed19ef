#include "vantor_igt/app/live_links.h"

#include "vantor_igt/timer/link_settings.h"

#include <utility>

namespace vantor {

LiveLinks::LiveLinks(TimerLinkSet& set, LiveSplitClient::Address live_split_address)
    : set_(set), live_split_address_(std::move(live_split_address)) {}

LiveLinks::~LiveLinks() { stop(); }

void LiveLinks::publish() {
    std::vector<std::shared_ptr<TimerLink>> links;
    if (live_split_) links.push_back(live_split_);
    if (live_split_one_) links.push_back(live_split_one_);
    set_.replace(std::move(links));
}

std::vector<std::string> LiveLinks::apply(const Settings& /*before*/, const Settings& after) { return apply(after); }

std::vector<std::string> LiveLinks::apply(const Settings& settings) {
    const bool live_split_enabled = settings.get(LIVESPLIT_ENABLED);
    const bool one_enabled = settings.get(LIVESPLIT_ONE_ENABLED);
    const int one_port = settings.get(LIVESPLIT_ONE_PORT);
    const std::vector<std::string>& one_origins = settings.get(LIVESPLIT_ONE_ALLOWED_ORIGINS);
    std::vector<std::string> problems;
    // Out of the set first, then stopped: the tracking loop tells a link nothing once it is out.
    std::vector<std::shared_ptr<TimerLink>> retired;
    if (!live_split_enabled && live_split_) retired.push_back(std::exchange(live_split_, nullptr));
    const bool one_changed = live_split_one_ &&
                             (one_port != live_split_one_port_ || one_origins != live_split_one_origins_);
    if (live_split_one_ && (!one_enabled || one_changed)) retired.push_back(std::exchange(live_split_one_, nullptr));
    if (!retired.empty()) publish();
    // The old server lets its port go before a new one takes it.
    for (const auto& link : retired) link->stop();

    if (live_split_enabled && !live_split_) {
        live_split_ = std::make_shared<LiveSplitClient>(live_split_address_);
        live_split_->start();
    }
    if (one_enabled && !live_split_one_) {
        LiveSplitOneOptions options;
        options.port = one_port;
        options.origins = one_origins;
        auto server = std::make_shared<LiveSplitOneServer>(options);
        if (server->start()) {
            // A timer connected to the old server is not moved by itself.
            if (one_changed) {
                problems.push_back("LiveSplit One waits at ws://127.0.0.1:" + std::to_string(one_port) +
                                   " now: connect it again there.");
            }
            live_split_one_ = std::move(server);
            live_split_one_port_ = one_port;
            live_split_one_origins_ = one_origins;
        } else {
            problems.push_back("LiveSplit One is off: it cannot listen on 127.0.0.1:" + std::to_string(one_port) +
                               " (the log says why).");
        }
    }
    publish();
    return problems;
}

void LiveLinks::stop() {
    if (live_split_) live_split_->stop();
    if (live_split_one_) live_split_one_->stop();
}

}  // namespace vantor
