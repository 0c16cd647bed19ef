#include "vantor_igt/timer/refusal_lines.h"

namespace vantor {

std::string shown_header(std::string_view value) {
    constexpr std::size_t LIMIT = 100;
    std::string shown;
    for (const char c : value.substr(0, LIMIT)) shown += (c >= 0x20 && c <= 0x7e) ? c : '?';
    if (value.size() > LIMIT) shown += "...";
    return shown;
}

RefusalLines::RefusalLines(std::size_t capacity, Clock::duration window) : capacity_(capacity), window_(window) {}

RefusalLines::Verdict RefusalLines::note(const std::string& key, Clock::time_point now) {
    std::erase_if(last_line_, [&](const auto& entry) { return now - entry.second >= window_; });
    if (last_line_.count(key) != 0) return Verdict::quiet;
    if (last_line_.size() < capacity_) {
        last_line_.emplace(key, now);
        return Verdict::line;
    }
    if (!overflow_line_ || now - *overflow_line_ >= window_) {
        overflow_line_ = now;
        return Verdict::overflow;
    }
    return Verdict::quiet;
}

}  // namespace vantor
