#include "inspect/video/decode_plan.h"

#include <optional>

namespace vantor::inspect {

std::vector<std::int64_t> frames_around_changes(const std::vector<SeenFrame>& frames) {
    std::vector<std::int64_t> wanted;
    std::optional<std::size_t> last_judged;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!frames[i].judged) continue;
        if (last_judged && i > *last_judged + 1 && frames[*last_judged].loading != frames[i].loading) {
            for (std::size_t j = *last_judged; j <= i; ++j) wanted.push_back(frames[j].pts);
        }
        last_judged = i;
    }
    return wanted;
}

void take_neighbours_verdicts(std::vector<SeenFrame>& frames) {
    std::optional<bool> before;
    std::size_t gap_start = 0;
    for (std::size_t i = 0; i <= frames.size(); ++i) {
        if (i < frames.size() && !frames[i].judged) continue;
        // frames[gap_start, i) are not judged; `before` is the verdict ahead of them.
        const std::optional<bool> after = i < frames.size() ? std::optional<bool>(frames[i].loading) : std::nullopt;
        const bool verdict = before.value_or(after.value_or(false));
        for (std::size_t j = gap_start; j < i; ++j) frames[j].loading = verdict;
        if (i < frames.size()) before = frames[i].loading;
        gap_start = i + 1;
    }
}

}  // namespace vantor::inspect
