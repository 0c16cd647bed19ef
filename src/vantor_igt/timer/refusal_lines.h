// The log lines about refused LiveSplit One handshakes: what of a header they show, and how
// often they are written.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantor {

// A header's value as a log line may show it: printable ASCII, at most 100 characters.
std::string shown_header(std::string_view value);

// The lines about refused handshakes: a page that retries, or a flood of them, cannot flood the
// log. Each key (an origin, a host) gets at most one line per window; at most `capacity` keys
// are remembered at once, and once that many have had a line within the window, further keys
// get one line between them per window (overflow) and then none until keys age out.
class RefusalLines {
public:
    using Clock = std::chrono::steady_clock;
    enum class Verdict { line, overflow, quiet };

    explicit RefusalLines(std::size_t capacity = 64, Clock::duration window = std::chrono::minutes(1));

    Verdict note(const std::string& key, Clock::time_point now);
    std::size_t remembered() const { return last_line_.size(); }

private:
    std::size_t capacity_;
    Clock::duration window_;
    std::map<std::string, Clock::time_point> last_line_;
    std::optional<Clock::time_point> overflow_line_;
};

}  // namespace vantor
