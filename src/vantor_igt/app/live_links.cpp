#include "vantor_igt/app/live_links.h"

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

std::vector<std::string> LiveLinks::apply(const Config& config) {
    std::vector<std::string> problems;
    // Out of the set first, then stopped: the tracking loop tells a link nothing once it is out.
    std::vector<std::shared_ptr<TimerLink>> retired;
    if (!config.livesplit_enabled && live_split_) {
        retired.push_back(live_split_);
        live_split_.reset();
    }
    const bool one_changed = live_split_one_ && (config.livesplit_one_port != live_split_one_port_ ||
                                                 config.livesplit_one_origins != live_split_one_origins_);
    std::shared_ptr<LiveSplitOneServer> old_one;
    if (live_split_one_ && (!config.livesplit_one_enabled || one_changed)) {
        old_one = live_split_one_;
        live_split_one_.reset();
    }
    if (!retired.empty() || old_one) publish();
    for (const auto& link : retired) std::static_pointer_cast<LiveSplitClient>(link)->stop();
    // The old server lets its port go before a new one takes it.
    if (old_one) old_one->stop();

    if (config.livesplit_enabled && !live_split_) {
        live_split_ = std::make_shared<LiveSplitClient>(live_split_address_);
        live_split_->start();
    }
    if (config.livesplit_one_enabled && !live_split_one_) {
        LiveSplitOneOptions options;
        options.port = config.livesplit_one_port;
        options.origins = config.livesplit_one_origins;
        auto server = std::make_shared<LiveSplitOneServer>(options);
        if (server->start()) {
            // A timer connected to the old server is not moved by itself.
            if (old_one) {
                problems.push_back("LiveSplit One waits at ws://127.0.0.1:" +
                                   std::to_string(config.livesplit_one_port) + " now: connect it again there.");
            }
            live_split_one_ = std::move(server);
            live_split_one_port_ = config.livesplit_one_port;
            live_split_one_origins_ = config.livesplit_one_origins;
        } else {
            problems.push_back("LiveSplit One is off: it cannot listen on 127.0.0.1:" +
                               std::to_string(config.livesplit_one_port) + " (the log says why).");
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
