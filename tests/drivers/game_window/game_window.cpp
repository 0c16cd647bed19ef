// vantor-test-game-window: a stand-in for the game's window, for tests under Xvfb.
//
// It opens a top-level window titled "Diablo II: Resurrected" (in _NET_WM_NAME and WM_NAME) on
// the display named by DISPLAY, 640 x 480 at (100, 80) with a 3-pixel green border (the border
// is not part of the window's contents), black inside, and writes "ready". Then it reads one
// command a line on standard input and answers each with one line on standard output: "ok"
// once the command has taken effect on the X server (XSync; with a window manager, once the
// window is mapped or unmapped), or "error " and a reason. End of input ends the program.
//
//   show PATH          show the PNG (or other image) file PATH; the window takes its size
//   resize W H         the window's inside becomes W x H; the picture stays at the top left
//   move X Y           the window's position on the screen
//   minimize           iconify (unmapped, as window managers do; without one, unmapped here)
//   restore            map and raise
//   cover              put another window (magenta, titled "cover") over the whole window
//   uncover            remove that window
//   frame              do what a reparenting window manager does: put the window into a
//                      frame window (a 24-pixel grey bar above it) and list it in the root
//                      window's _NET_CLIENT_LIST; undone by close
//   close              destroy the window (the picture, size, position and titles are kept)
//   open               create it again
//   pointer X Y        move the pointer to (X, Y) relative to the window's inside corner
//   hide-cursor        give the window an invisible cursor
//   show-cursor        give it the default cursor again
//   title TEXT         set _NET_WM_NAME and WM_NAME to TEXT
//   wm-name TEXT       set WM_NAME to TEXT and remove _NET_WM_NAME
//   net-wm-name TEXT   set _NET_WM_NAME to TEXT, WM_NAME unchanged
//   painted-at         answer "at NS": the steady clock's reading (nanoseconds since its epoch,
//                      the same clock in every process) just before the last picture, size or
//                      redraw reached the X server; no program can have seen it earlier
//   quit               answer "ok" and end
//
// Pictures are the window's background pixmap, so the server itself repaints any exposed part.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const GAME_TITLE = "Diablo II: Resurrected";
const unsigned BORDER = 3;

int x_error_code = 0;

// Xlib's default handler ends the program; a failed request is reported as the command's error.
int record_error(Display*, XErrorEvent* event) {
    x_error_code = event->error_code;
    return 0;
}

class GameWindow {
public:
    explicit GameWindow(Display* display)
        : display_(display),
          screen_(DefaultScreen(display)),
          root_(RootWindow(display, screen_)),
          net_wm_name_atom_(XInternAtom(display, "_NET_WM_NAME", False)),
          utf8_string_(XInternAtom(display, "UTF8_STRING", False)) {}

    std::string run(const std::string& command, std::istringstream& arguments) {
        if (command == "show") {
            return show(rest_of(arguments));
        }
        if (command == "painted-at") {
            return "at " + std::to_string(painted_at_ns_);
        }
        if (command == "resize" || command == "move" || command == "pointer") {
            int a = 0;
            int b = 0;
            if (!(arguments >> a >> b)) {
                return "error " + command + " takes two integers";
            }
            return command == "resize" ? resize(a, b) : command == "move" ? move(a, b) : pointer(a, b);
        }
        if (command == "title" || command == "wm-name" || command == "net-wm-name") {
            const std::string text = rest_of(arguments);
            if (command != "wm-name") {
                net_wm_name_ = text;
            } else {
                net_wm_name_.reset();
            }
            if (command != "net-wm-name") {
                wm_name_ = text;
            }
            apply_titles();
            return "";
        }
        if (command == "open") {
            open();
            return "";
        }
        if (command == "close") {
            if (window_ != None) {
                XDestroyWindow(display_, window_);
                window_ = None;
            }
            if (frame_ != None) {
                XDestroyWindow(display_, frame_);
                frame_ = None;
                XDeleteProperty(display_, root_, XInternAtom(display_, "_NET_CLIENT_LIST", False));
            }
            return "";
        }
        if (command == "frame") {
            return frame();
        }
        if (command == "cover") {
            return cover();
        }
        if (command == "uncover") {
            if (cover_ != None) {
                XDestroyWindow(display_, cover_);
                cover_ = None;
            }
            return "";
        }
        if (command == "hide-cursor" || command == "show-cursor") {
            cursor_hidden_ = command == "hide-cursor";
            apply_cursor();
            return "";
        }
        if (window_ == None) {
            return "error the window is closed";
        }
        if (command == "minimize") {
            if (window_manager_runs()) {
                XIconifyWindow(display_, window_, screen_);
                wait_until_viewable(false);
            } else {
                XUnmapWindow(display_, window_);
            }
            return "";
        }
        if (command == "restore") {
            XMapRaised(display_, window_);
            wait_until_viewable(true);
            return "";
        }
        return "error unknown command \"" + command + "\"";
    }

    void open() {
        if (window_ != None) {
            return;
        }
        XSetWindowAttributes attributes{};
        attributes.background_pixel = BlackPixel(display_, screen_);
        attributes.border_pixel = 0x00FF00;
        window_ = XCreateWindow(display_, root_, x_, y_, width_, height_, BORDER, CopyFromParent, InputOutput,
                                CopyFromParent, CWBackPixel | CWBorderPixel, &attributes);
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = x_;
        hints.y = y_;
        hints.width = static_cast<int>(width_);
        hints.height = static_cast<int>(height_);
        XSetWMNormalHints(display_, window_, &hints);
        apply_titles();
        apply_cursor();
        paint();
        XMapRaised(display_, window_);
        wait_until_viewable(true);
    }

private:
    static std::string rest_of(std::istringstream& arguments) {
        std::string text;
        std::getline(arguments >> std::ws, text);
        return text;
    }

    std::string show(const std::string& path) {
        cv::Mat picture = cv::imread(path, cv::IMREAD_COLOR);
        if (picture.empty()) {
            return "error cannot read the picture \"" + path + "\"";
        }
        picture_ = picture;
        width_ = static_cast<unsigned>(picture.cols);
        height_ = static_cast<unsigned>(picture.rows);
        if (window_ != None) {
            XResizeWindow(display_, window_, width_, height_);
            paint();
        }
        return "";
    }

    std::string resize(int width, int height) {
        if (width <= 0 || height <= 0) {
            return "error the size must be positive";
        }
        width_ = static_cast<unsigned>(width);
        height_ = static_cast<unsigned>(height);
        if (window_ != None) {
            XResizeWindow(display_, window_, width_, height_);
            paint();
        }
        return "";
    }

    std::string move(int x, int y) {
        x_ = x;
        y_ = y;
        if (window_ != None) {
            XMoveWindow(display_, window_, x_, y_);
        }
        return "";
    }

    std::string pointer(int x, int y) {
        if (window_ == None) {
            return "error the window is closed";
        }
        XWarpPointer(display_, None, window_, 0, 0, 0, 0, x, y);
        return "";
    }

    std::string frame() {
        if (window_ == None) {
            return "error the window is closed";
        }
        if (frame_ == None) {
            const unsigned bar = 24;
            frame_ = XCreateSimpleWindow(display_, root_, x_, y_, width_ + 2 * BORDER, height_ + 2 * BORDER + bar, 0, 0,
                                         0x808080);
            XReparentWindow(display_, window_, frame_, 0, static_cast<int>(bar));
            XMapWindow(display_, frame_);
            const Atom client_list = XInternAtom(display_, "_NET_CLIENT_LIST", False);
            XChangeProperty(display_, root_, client_list, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&window_), 1);
        }
        return "";
    }

    std::string cover() {
        if (window_ == None) {
            return "error the window is closed";
        }
        if (cover_ == None) {
            XSetWindowAttributes attributes{};
            attributes.background_pixel = 0xFF00FF;
            attributes.override_redirect = True;  // a window manager must not move it aside
            cover_ = XCreateWindow(display_, root_, x_ - 10, y_ - 10, width_ + 2 * BORDER + 20,
                                   height_ + 2 * BORDER + 20, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWBackPixel | CWOverrideRedirect, &attributes);
            XStoreName(display_, cover_, "cover");
        }
        XMapRaised(display_, cover_);
        return "";
    }

    void apply_titles() {
        if (window_ == None) {
            return;
        }
        if (net_wm_name_) {
            XChangeProperty(display_, window_, net_wm_name_atom_, utf8_string_, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(net_wm_name_->data()),
                            static_cast<int>(net_wm_name_->size()));
        } else {
            XDeleteProperty(display_, window_, net_wm_name_atom_);
        }
        XChangeProperty(display_, window_, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(wm_name_.data()), static_cast<int>(wm_name_.size()));
    }

    void apply_cursor() {
        if (window_ == None) {
            return;
        }
        if (!cursor_hidden_) {
            XUndefineCursor(display_, window_);
            return;
        }
        const char empty_bits[1] = {0};
        const Pixmap empty = XCreateBitmapFromData(display_, window_, empty_bits, 1, 1);
        XColor black{};
        const Cursor invisible = XCreatePixmapCursor(display_, empty, empty, &black, &black, 0, 0);
        XDefineCursor(display_, window_, invisible);
        XFreeCursor(display_, invisible);
        XFreePixmap(display_, empty);
    }

    // The picture at the top left, black elsewhere, as the window's background.
    void paint() {
        const int depth = DefaultDepth(display_, screen_);
        const Pixmap pixmap = XCreatePixmap(display_, window_, width_, height_, static_cast<unsigned>(depth));
        const GC gc = XCreateGC(display_, pixmap, 0, nullptr);
        XSetForeground(display_, gc, BlackPixel(display_, screen_));
        XFillRectangle(display_, pixmap, gc, 0, 0, width_, height_);
        const int columns = std::min(static_cast<int>(width_), picture_.cols);
        const int rows = std::min(static_cast<int>(height_), picture_.rows);
        if (columns > 0 && rows > 0) {
            std::vector<char> pixels(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows) * 4, 0);
            for (int y = 0; y < rows; ++y) {
                const auto* source = picture_.ptr<std::uint8_t>(y);
                char* target = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(columns) * 4;
                for (int x = 0; x < columns; ++x) {
                    target[4 * x] = static_cast<char>(source[3 * x]);
                    target[4 * x + 1] = static_cast<char>(source[3 * x + 1]);
                    target[4 * x + 2] = static_cast<char>(source[3 * x + 2]);
                }
            }
            XImage* image = XCreateImage(display_, DefaultVisual(display_, screen_), static_cast<unsigned>(depth),
                                         ZPixmap, 0, pixels.data(), static_cast<unsigned>(columns),
                                         static_cast<unsigned>(rows), 32, columns * 4);
            image->byte_order = LSBFirst;  // B,G,R,0 as written above; Xlib converts for the server
            XPutImage(display_, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(columns),
                      static_cast<unsigned>(rows));
            image->data = nullptr;  // ours
            XDestroyImage(image);
        }
        // The picture so far is in a pixmap no one sees; it shows from the next two requests on.
        painted_at_ns_ =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        XSetWindowBackgroundPixmap(display_, window_, pixmap);
        XFreeGC(display_, gc);
        XFreePixmap(display_, pixmap);
        XClearWindow(display_, window_);
    }

    bool window_manager_runs() {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
        XGetWindowProperty(display_, root_, check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data);
        if (data != nullptr) {
            XFree(data);
        }
        return type == XA_WINDOW && items == 1;
    }

    // Without a window manager mapping takes effect at once; with one, give it two seconds.
    void wait_until_viewable(bool viewable) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display_, window_, &attributes) == 0 ||
                (attributes.map_state == IsViewable) == viewable) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    Display* display_;
    int screen_;
    Window root_;
    Atom net_wm_name_atom_;
    Atom utf8_string_;
    Window window_ = None;
    Window cover_ = None;
    Window frame_ = None;
    int x_ = 100;
    int y_ = 80;
    unsigned width_ = 640;
    unsigned height_ = 480;
    cv::Mat picture_;
    long long painted_at_ns_ = 0;
    std::optional<std::string> net_wm_name_ = GAME_TITLE;
    std::string wm_name_ = GAME_TITLE;
    bool cursor_hidden_ = false;
};

}  // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "vantor-test-game-window: cannot open the display named by DISPLAY\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Visual* visual = DefaultVisual(display, screen);
    if (DefaultDepth(display, screen) < 24 || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 ||
        visual->blue_mask != 0xFF) {
        std::fprintf(stderr, "vantor-test-game-window: the screen must be 24-bit true colour\n");
        return 1;
    }
    XSetErrorHandler(record_error);
    GameWindow window(display);
    window.open();
    XSync(display, False);
    std::cout << "ready" << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream arguments(line);
        std::string command;
        arguments >> command;
        if (command.empty()) {
            continue;
        }
        x_error_code = 0;
        std::string answer = command == "quit" ? "" : window.run(command, arguments);
        XSync(display, False);
        if (answer.empty() && x_error_code != 0) {
            answer = "error the X server refused a request (error code " + std::to_string(x_error_code) + ")";
        }
        std::cout << (answer.empty() ? "ok" : answer) << std::endl;
        if (command == "quit") {
            break;
        }
    }
    XCloseDisplay(display);
    return 0;
}
