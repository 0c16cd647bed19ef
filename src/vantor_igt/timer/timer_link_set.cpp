/*
 * Passes each loading change to a list of links that is never edited, only swapped whole under
 * turn_, so links() can read it without that lock.
 */
#include "vantor_igt/timer/timer_link_set.h"

#include <algorithm>

namespace vantor {

TimerLinkSet::TimerLinkSet(std::vector<std::shared_ptr<TimerLink>> links) { replace(std::move(links)); }

void TimerLinkSet::set_loading(bool loading, std::uint64_t seq) {
    const std::lock_guard lock(turn_);
    loading_ = loading;
    seq_ = seq;
    const auto now = current_.load();
    for (const auto& link : *now) link->set_loading(loading, seq);
}

void TimerLinkSet::replace(std::vector<std::shared_ptr<TimerLink>> links) {
    const std::lock_guard lock(turn_);
    const auto before = current_.load();
    for (const auto& link : links) {
        // A link that stays, matched by pointer, is not told the same change twice.
        if (std::find(before->begin(), before->end(), link) != before->end()) continue;
        // With change 3 the latest, a new link gets (true, 3) before the swap makes it visible.
        if (seq_ != 0) link->set_loading(loading_, seq_);
    }
    current_.store(std::make_shared<const Links>(std::move(links)));
}

TimerLinks TimerLinkSet::links() const {
    const auto now = current_.load();
    // The copies share ownership, so a later replace() cannot destroy a link the caller still
    // holds.
    return {now->begin(), now->end()};
}

}  // namespace vantor
