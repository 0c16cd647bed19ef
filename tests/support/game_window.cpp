/*
 * Runs a private X server and a window program as child processes and talks to them over inherited
 * descriptors. Xvfb learns its display number from a pipe that the server writes to when it is
 * ready; GameWindow then starts its program with DISPLAY set to that server and exchanges one line
 * for each command over a socket. Both constructors wait until the child has reported ready, and
 * end and reap it themselves on failure, since a destructor does not run for an object whose
 * constructor threw. The server has to outlive the windows opened on it.
 */
#include "support/game_window.h"

#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace vantor::testing {

namespace {

// Bounds the wait for the server's display number; ANSWER_TIMEOUT bounds the wait for each line
// from the window program.
constexpr std::chrono::seconds START_TIMEOUT{15};
constexpr std::chrono::seconds ANSWER_TIMEOUT{15};

// Reads up to a line feed; "" with `eof` set when the other end closed. Throws on timeout.
std::string read_line_from(int fd, std::string& buffered, std::chrono::seconds timeout, const std::string& who,
                           bool* eof = nullptr) {
    // The deadline is fixed once, so an answer that trickles in piece by piece cannot extend the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The buffer is searched before reading, because one read may bring more than one line;
        // what follows the line feed stays in `buffered` for the next call.
        const auto end = buffered.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered.substr(0, end);
            buffered.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw std::runtime_error(who + " gave no answer within " + std::to_string(timeout.count()) + " s");
        }
        pollfd readable{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the deadline decides
        // whether to give up.
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            buffered.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // The other end closed or the read failed. Text without a final line feed does not
            // count as an answer; callers without `eof` get an exception instead of "".
            if (eof != nullptr) {
                *eof = true;
                return "";
            }
            throw std::runtime_error(who + " ended unexpectedly");
        }
    }
}

// Waits for the child to end; SIGKILL after `grace`.
void reap(pid_t pid, std::chrono::milliseconds grace) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        // WNOHANG makes this a check rather than a wait, so the grace period can run out.
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this blocking wait ends, and it leaves no zombie
    // behind.
    waitpid(pid, nullptr, 0);
}

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Ties the spawn actions to a scope, so that they are destroyed also when spawn throws.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

pid_t spawn(const std::vector<std::string>& arguments, SpawnActions& actions, char* const* environment) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        // The pointers borrow from `arguments`, which outlives the call; the cast is there because
        // the interface wants char*, though it does not change the strings.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp looks the program up in PATH and returns the error number itself rather than
    // setting errno, hence strerror(failed) below.
    const int failed = posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environment);
    if (failed != 0) {
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(failed));
    }
    return pid;
}

}  // namespace

Xvfb::Xvfb(int display_number, const std::string& screen) {
    // The server writes its display number on this descriptor once it accepts connections.
    int ready[2];
    // Close-on-exec keeps the pipe out of other children; the server gets its end only through the
    // explicit dup2 action further down.
    if (pipe2(ready, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    constexpr int READY_FD = 3;
    if (ready[1] == READY_FD) {  // dup2 onto itself would keep close-on-exec
        // Takes the lowest free descriptor from 10 up, clear of 0 to 3, which the child's actions
        // assign.
        const int moved = fcntl(ready[1], F_DUPFD_CLOEXEC, 10);
        close(ready[1]);
        ready[1] = moved;
    }
    char log_path[] = "/tmp/vantor-xvfb-XXXXXX";
    const int log = mkstemp(log_path);
    std::vector<std::string> arguments{"Xvfb"};
    // Without a display argument, -displayfd makes the server choose a free number and report it.
    if (display_number >= 0) {
        arguments.push_back(":" + std::to_string(display_number));
    }
    for (const char* argument : {"-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "+extension",
                                 "Composite", "+extension", "MIT-SHM", "-noreset"}) {
        arguments.emplace_back(argument);
    }
    SpawnActions actions;
    // The copy on descriptor 3 does not inherit close-on-exec, so it survives into the server,
    // matching the "3" after -displayfd.
    posix_spawn_file_actions_adddup2(actions.get(), ready[1], READY_FD);
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    if (log >= 0) {
        posix_spawn_file_actions_adddup2(actions.get(), log, 2);
    }
    try {
        pid_ = spawn(arguments, actions, environ);
    } catch (...) {
        close(ready[0]);
        close(ready[1]);
        if (log >= 0) {
            close(log);
            unlink(log_path);
        }
        throw;
    }
    // With the parent's copy closed, a server that dies closes the last write end, and the read
    // below sees the end at once instead of waiting for the timeout.
    close(ready[1]);
    if (log >= 0) {
        close(log);
    }
    std::string buffered;
    bool ended = false;
    std::string number;
    try {
        // Passing `ended` turns an early exit into a flag; a timeout throws and is turned into the
        // same flag, so both reach the one failure path below.
        number = read_line_from(ready[0], buffered, START_TIMEOUT, "Xvfb", &ended);
    } catch (...) {
        ended = true;
    }
    close(ready[0]);
    // The server's error output is read before the log file is removed, for use in the exception
    // text.
    const std::string last_words = log >= 0 ? file_text(log_path) : "";
    if (log >= 0) {
        unlink(log_path);
    }
    if (ended || number.empty()) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw std::runtime_error("Xvfb did not start: " + last_words);
    }
    number_ = std::stoi(number);
    display_ = ":" + number;
}

Xvfb::~Xvfb() {
    // After kill() the pid is -1, and signalling -1 would reach every process the user may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        reap(pid_, std::chrono::seconds(5));
    }
}

void Xvfb::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        // Marks the server as reaped, so that neither a second kill() nor the destructor signals a
        // number the system may have given to another process.
        pid_ = -1;
    }
}

std::string GameWindow::default_program() {
#ifdef VANTOR_GAME_WINDOW_PROGRAM
    return VANTOR_GAME_WINDOW_PROGRAM;
#else
    return "";
#endif
}

GameWindow::GameWindow(const std::string& display, const std::string& program) {
    if (program.empty()) {
        throw std::runtime_error("this build has no test game window program");
    }
    // A socket rather than pipes: a write to a program that died fails instead of raising SIGPIPE.
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        throw std::runtime_error("socketpair failed");
    }
    std::vector<std::string> variables{"DISPLAY=" + display};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        // The inherited DISPLAY is left out, so the program finds only the entry put first above.
        if (std::strncmp(*variable, "DISPLAY=", 8) != 0) {
            variables.emplace_back(*variable);
        }
    }
    // Pointers are taken only once `variables` is complete: growing that vector may move its
    // strings and leave earlier pointers dangling.
    std::vector<char*> environment;
    for (std::string& variable : variables) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);
    SpawnActions actions;
    // The same socket end becomes the program's standard input and output; its standard error
    // stays that of the tests.
    posix_spawn_file_actions_adddup2(actions.get(), ends[1], 0);
    posix_spawn_file_actions_adddup2(actions.get(), ends[1], 1);
    try {
        pid_ = spawn({program}, actions, environment.data());
    } catch (...) {
        close(ends[0]);
        close(ends[1]);
        throw;
    }
    // Only the program now holds the other end, so its death shows up as end of file in read_line.
    close(ends[1]);
    // One descriptor serves both directions, which is why the destructor closes only one of the
    // two fields.
    to_program_ = from_program_ = ends[0];
    std::string first;
    try {
        first = read_line();
    } catch (...) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(ends[0]);
        throw;
    }
    if (first != "ready") {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(ends[0]);
        throw std::runtime_error("the test game window said \"" + first + "\" instead of \"ready\"");
    }
}

GameWindow::~GameWindow() {
    try {
        // A program that is already gone makes this throw, and an exception must not leave a
        // destructor.
        request("quit");
    } catch (const std::exception&) {
        // It is ended below all the same.
    }
    reap(pid_, std::chrono::seconds(5));
    close(to_program_);
}

std::string GameWindow::read_line() {
    return read_line_from(from_program_, buffered_, ANSWER_TIMEOUT, "the test game window");
}

std::string GameWindow::request(const std::string& command) {
    const std::string line = command + "\n";
    std::size_t sent = 0;
    // send may accept only part of the line, so the rest is sent from where it stopped.
    while (sent < line.size()) {
        const ssize_t n = ::send(to_program_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("cannot send \"" + command +
                                     "\" to the test game window: " + std::strerror(errno));
        }
        sent += static_cast<std::size_t>(n);
    }
    // Exactly one line is read for each command, which keeps answers matched to their commands.
    return read_line();
}

void GameWindow::send(const std::string& command) {
    const std::string answer = request(command);
    if (answer != "ok") {
        throw std::runtime_error("the test game window answered \"" + answer + "\" to \"" + command + "\"");
    }
}

std::chrono::steady_clock::time_point GameWindow::show(const std::string& path) {
    send("show " + path);
    const std::string answer = request("painted-at");
    // rfind from position 0 tests for the prefix only, without searching the rest of the answer.
    if (answer.rfind("at ", 0) != 0) {
        throw std::runtime_error("the test game window answered \"" + answer + "\" to \"painted-at\"");
    }
    // The number is taken as nanoseconds on the steady clock: "at 5000000000" becomes the point 5
    // s after its epoch. On Linux that clock is shared by all processes, so the program's time
    // compares with the tests' own.
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(std::stoll(answer.substr(3))));
}

}  // namespace vantor::testing

#endif  // _WIN32
