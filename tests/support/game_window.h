// A private X server and a stand-in for the game's window, for tests that read a real window.
//
//   vantor::testing::Xvfb server;                 // Xvfb on a free display, 1920x1080x24
//   vantor::testing::GameWindow game(server.display());
//   game.send("show " + png_path);                // throws unless the program answers "ok"
//
// The commands are those of tests/drivers/game_window/game_window.cpp (show, resize, move, minimize,
// restore, cover, uncover, frame, close, open, pointer, hide-cursor, show-cursor, title, wm-name,
// net-wm-name, quit). Both classes stop their process in the destructor.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace vantor::testing {

class Xvfb {
public:
    // Starts Xvfb with Composite and MIT-SHM, listening on no TCP port, its screen `screen`
    // ("WIDTHxHEIGHTxDEPTH"). With display_number below 0 the server picks a free display itself;
    // waits until it accepts connections. Throws std::runtime_error (with the server's last
    // words) when it does not start.
    explicit Xvfb(int display_number = -1, const std::string& screen = "1920x1080x24");
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; }  // ":N"
    int number() const { return number_; }
    pid_t pid() const { return pid_; }  // to stop (SIGSTOP) and continue it

    // Ends the server at once (SIGKILL) and reaps it, as a crash of the X server would.
    void kill();

private:
    pid_t pid_ = -1;
    int number_ = -1;
    std::string display_;
};

class GameWindow {
public:
    // Starts the test window program on `display` and waits for its "ready".
    explicit GameWindow(const std::string& display, const std::string& program = default_program());
    ~GameWindow();
    GameWindow(const GameWindow&) = delete;
    GameWindow& operator=(const GameWindow&) = delete;

    // Sends one command and returns the answer line ("ok" or "error ...").
    std::string request(const std::string& command);
    // Sends one command; throws std::runtime_error unless the answer is "ok".
    void send(const std::string& command);
    // Shows the picture at `path` and returns the moment just before it reached the X server,
    // on the steady clock: no program can have seen the picture before it.
    std::chrono::steady_clock::time_point show(const std::string& path);

    // The program built with the tests; empty in builds without X11.
    static std::string default_program();
    // The width of the window's border, which lies outside its contents.
    static constexpr int BORDER = 3;

private:
    std::string read_line();

    pid_t pid_ = -1;
    int to_program_ = -1;
    int from_program_ = -1;
    std::string buffered_;
};

}  // namespace vantor::testing
