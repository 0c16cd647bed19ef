// LiveSplit One for tests: tests/support/live_split_one_stand_in.py run as a process of its
// own (an independent WebSocket client, Python's websockets), connecting to the program's
// server, answering as LiveSplit One does and recording what it received.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vantor::testing {

class LiveSplitOneStandIn {
public:
    struct Options {
        std::string mode = "normal";        // the script's --mode
        int after = 0;                      // and --after
        bool once = false;                  // no reconnecting
        std::optional<std::string> origin;  // the Origin header; none: no header, as a native client
        std::string host = "127.0.0.1";     // the host the Host header names
        bool started = true;                // an attempt runs from the start (no Started event)
    };

    LiveSplitOneStandIn(int port, const std::string& record_path, const Options& options);
    LiveSplitOneStandIn(int port, const std::string& record_path, const std::string& mode = "normal", int after = 0,
                        bool once = false);
    ~LiveSplitOneStandIn();  // kills the process
    LiveSplitOneStandIn(const LiveSplitOneStandIn&) = delete;
    LiveSplitOneStandIn& operator=(const LiveSplitOneStandIn&) = delete;

    // The runner acts: "start", "split", "reset", "lock" (a menu opens), "unlock", "leave" (the
    // page is closed: a normal close, 1001, after the answers already sent).
    void runner(const std::string& word);

    // The recorded messages without their times: "open", each message, "closed <code>", the
    // runner's words ("runner start") and the splits ("split <real> <game or ->").
    std::vector<std::string> messages() const;
    // Each recorded line's time (time.monotonic(), CLOCK_MONOTONIC) and text.
    std::vector<std::pair<double, std::string>> timed_messages() const;
    void kill();

private:
    std::string record_path_;
    pid_t pid_ = -1;
    int input_ = -1;  // the stand-in's standard input
};

// The commands LiveSplit One gets for pausing, resuming and initializing its game time.
inline const std::string LSO_INIT = R"({"command": "initializeGameTime"})";
inline const std::string LSO_PAUSE = R"({"command": "pauseGameTime"})";
inline const std::string LSO_RESUME = R"({"command": "resumeGameTime"})";

}  // namespace vantor::testing
