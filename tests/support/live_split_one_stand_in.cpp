/*
 * Starts a Python script as a child process, steers it through a pipe on its standard input and
 * learns what it did from the record file. The constructor empties that file, spawns the child and
 * keeps the pipe's write end, down which runner() sends one word per line. The reading methods
 * parse the whole file afresh at each call, so they still work after kill().
 */
#include "support/live_split_one_stand_in.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

namespace vantor::testing {

namespace {
// Debian's Python, which has Debian's websockets package, whatever else is first on PATH.
constexpr const char* PYTHON = "/usr/bin/python3";
}  // namespace

LiveSplitOneStandIn::LiveSplitOneStandIn(int port, const std::string& record_path, const std::string& mode, int after,
                                         bool once)
    : LiveSplitOneStandIn(port, record_path, Options{mode, after, once, std::nullopt, "127.0.0.1", true}) {}

LiveSplitOneStandIn::LiveSplitOneStandIn(int port, const std::string& record_path, const Options& options)
    : record_path_(record_path) {
    std::ofstream(record_path_, std::ios::trunc).close();
    std::vector<std::string> args = {PYTHON,     VANTOR_SOURCE_DIR "/tests/support/live_split_one_stand_in.py",
                                     "--port",   std::to_string(port),
                                     "--record", record_path_,
                                     "--mode",   options.mode,
                                     "--after",  std::to_string(options.after),
                                     "--host",   options.host};
    if (options.once) args.push_back("--once");
    if (options.started) args.push_back("--started");
    if (options.origin) {
        args.push_back("--origin");
        args.push_back(*options.origin);
    }
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until posix_spawn
    // returns.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int fds[2];
    // O_CLOEXEC keeps both ends out of any program started meanwhile. The child still gets its
    // input, because the duplicate made by dup2 does not carry the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe for the LiveSplit One stand-in");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    const int spawned = posix_spawn(&pid_, PYTHON, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    input_ = fds[1];
    if (spawned != 0) throw std::runtime_error("cannot start the LiveSplit One stand-in");
}

void LiveSplitOneStandIn::runner(const std::string& word) {
    const std::string line = word + "\n";
    if (write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        throw std::runtime_error("cannot reach the LiveSplit One stand-in");
    }
}

LiveSplitOneStandIn::~LiveSplitOneStandIn() { kill(); }

void LiveSplitOneStandIn::kill() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    // A repeated call, such as the destructor's after an explicit kill(), stops here; ::kill with
    // -1 would signal every process it may.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Blocks until the child has ended and leaves no zombie behind.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::vector<std::pair<double, std::string>> LiveSplitOneStandIn::timed_messages() const {
    std::vector<std::pair<double, std::string>> lines;
    std::ifstream in(record_path_);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first space separates: "12.5 runner start" gives 12.5 and "runner start".
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        lines.emplace_back(std::stod(line.substr(0, space)), line.substr(space + 1));
    }
    return lines;
}

std::vector<std::string> LiveSplitOneStandIn::messages() const {
    std::vector<std::string> texts;
    for (auto& [time, text] : timed_messages()) texts.push_back(text);
    return texts;
}

}  // namespace vantor::testing
