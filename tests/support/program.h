// The real vantor program run as a user runs it, for end-to-end tests: its own working
// directory, environment additions, and standard output and error kept in files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantor::testing {

class Program {
public:
    // Starts `path` in `working_dir` with `environment` added to (or replacing in) this
    // process's environment.
    Program(const std::string& path, const std::string& working_dir,
            const std::map<std::string, std::string>& environment);
    // The same with arguments: `command` holds the program (a path, or a name looked up in
    // PATH) and then its arguments.
    Program(const std::vector<std::string>& command, const std::string& working_dir,
            const std::map<std::string, std::string>& environment);
    ~Program();  // kills the program if it still runs
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    std::string out() const;  // standard output so far
    std::string err() const;  // standard error so far
    // Waits until standard output holds `text`.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits for the program to end; its exit status, or none when it did not end in time (or
    // ended by a signal, given as 128 + signal).
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void signal(int number) const;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string out_path_;
    std::string err_path_;
};

// The program built with the tests.
std::string vantor_program();

// The processor time the kernel has counted for every thread of process `pid` so far, in
// nanoseconds (/proc/PID/task/*/schedstat); 0 for a process that is gone.
std::int64_t process_cpu_ns(pid_t pid);

// Sends WM_DELETE_WINDOW to the top-level window titled `title` on `display`, as a window
// manager does when the user clicks its close button. False when there is no such window.
bool close_window(const std::string& display, const std::string& title);

// Waits until a top-level window titled `title` is mapped on `display`.
bool wait_for_window(const std::string& display, const std::string& title,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace vantor::testing
