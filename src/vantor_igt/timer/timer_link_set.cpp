#include "vantor_igt/timer/timer_link_set.h"

#include <algorithm>

namespace vantor {

TimerLinkSet::TimerLinkSet(std::vector<std::shared_ptr<TimerLink>> links) { replace(std::move(links)); }

void TimerLinkSet::set_loading(bool loading, std::uint64_t seq) {
    const std::lock_guard lock(turn_);
    loading_ = loading;
    seq_ = seq;
    for (const auto& link : *current_.load()) link->set_loading(loading, seq);
}

void TimerLinkSet::replace(std::vector<std::shared_ptr<TimerLink>> links) {
    const std::lock_guard lock(turn_);
    const auto before = current_.load();
    for (const auto& link : links) {
        if (std::find(before->begin(), before->end(), link) != before->end()) continue;
        if (seq_ != 0) link->set_loading(loading_, seq_);
        if (std::find(every_.begin(), every_.end(), link) == every_.end()) every_.push_back(link);
    }
    current_.store(std::make_shared<const Links>(std::move(links)));
}

std::vector<const TimerLink*> TimerLinkSet::links() const {
    const auto now = current_.load();
    std::vector<const TimerLink*> links;
    links.reserve(now->size());
    for (const auto& link : *now) links.push_back(link.get());
    return links;
}

std::vector<std::shared_ptr<TimerLink>> TimerLinkSet::shared_links() const { return *current_.load(); }

}  // namespace vantor
