// LiveSplit's timer as far as game time goes, for the stand-in server: the rules of LiveSplit's
// own code (LiveSplit.Core: Model/LiveSplitState.cs for the game-time properties,
// Model/TimerModel.cs for start, split and reset, Server/CommandServer.cs for the commands,
// Server/Connection.cs for the line rules), so that tests score the Game Time a real LiveSplit
// would store rather than the commands it was sent.
//
// What it keeps, as LiveSplit does: an attempt starts with game time uninitialized (a split then
// stores none) and keeps a game-time pause sent before it; "unpausegametime" initializes it;
// "addloadingtimes X" adds to the loading times, initializing them (and moves a pause's frozen
// game time, as the LoadingTimes setter does); a reset clears the pause and the loading times.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::testing {

class LiveSplitTimer {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = Clock::duration;

    struct Time {
        Duration real{};
        std::optional<Duration> game;  // none: game time not initialized
    };

    // The runner's hot-keys.
    void start(Clock::time_point now);
    void split(Clock::time_point now);
    void reset(Clock::time_point now);
    // One command line as the server reads it (without its line end), taken at `now`. Returns
    // the reply line LiveSplit would write, if any.
    std::optional<std::string> command(std::string_view line, Clock::time_point now);

    bool running() const { return running_; }
    bool game_time_paused() const { return paused_; }
    Time current(Clock::time_point now) const;
    // The split times stored in the current attempt (or the last one, after a reset), in order.
    const std::vector<Time>& splits() const { return splits_; }
    // Every attempt's splits, the current one last.
    const std::vector<std::vector<Time>>& attempts() const { return attempts_; }

private:
    void set_paused(bool paused, Clock::time_point now);
    void set_loading_times(Duration loading, Clock::time_point now);

    bool running_ = false;
    Clock::time_point started_{};
    std::optional<Duration> loading_times_;  // none: game time not initialized
    bool paused_ = false;
    std::optional<Duration> pause_time_;  // the game time the pause froze
    std::vector<Time> splits_;
    std::vector<std::vector<Time>> attempts_;
};

// Splits a byte stream into lines as .NET's StreamReader.ReadLine does: a line ends at "\n",
// "\r\n" or a lone "\r"; a "\r" that is the last byte so far waits for the next one.
class LineReader {
public:
    // Adds bytes; returns the lines they completed.
    std::vector<std::string> add(std::string_view bytes);

private:
    std::string pending_;
};

}  // namespace vantor::testing
