// The Windows hot-key listener against a real Win32 implementation (Wine): the low-level hook,
// its thread and message loop, and stop's WM_QUIT, driven with synthetic input (SendInput).
// Prints what it checked; exits 0 when everything held.
#include "vantor_igt/hotkey/hotkey_listener.h"

#include "vantor_core/log.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace vantor {
// The driver links the hot-key code alone; its lines go straight to standard output.
void log_line(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}
}  // namespace vantor

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    std::fflush(stdout);
    if (!ok) ++failures;
}

void key(WORD vk, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof input);
}

// Waits up to two seconds for `counter` to reach `n`.
bool reaches(const std::atomic<int>& counter, int n) {
    for (int i = 0; i < 200 && counter.load() < n; ++i) Sleep(10);
    return counter.load() >= n;
}

}  // namespace

int main() {
    auto idle = vantor::make_hotkey_listener();
    idle->stop();   // the shell stops the listener also when it never started
    idle->start();  // no binding: nothing to listen for
    idle->stop();
    check(true, "stop without start, start without bindings");

    std::atomic<int> first{0}, second{0};
    std::atomic<DWORD> action_thread{0};
    auto listener = vantor::make_hotkey_listener();
    listener->register_bindings({{{"ctrl", "f12"},
                                  [&] { ++first; },
                                  [&] {
                                      action_thread = GetCurrentThreadId();
                                      ++second;
                                  }}});
    listener->start();

    key(VK_LCONTROL, true);
    key(VK_F12, true);
    key(VK_F12, true);  // key repeat
    key(VK_F12, false);
    key(VK_LCONTROL, false);
    check(reaches(second, 1), "second action on the release of the held combination");
    Sleep(100);
    check(first.load() == 1 && second.load() == 1, "one first and one second action for one press");
    check(action_thread.load() != 0 && action_thread.load() != GetCurrentThreadId(),
          "actions run on the listener's own thread");

    key(VK_F12, true);  // the other order, the right control key
    key(VK_RCONTROL, true);
    key(VK_RCONTROL, false);
    key(VK_F12, false);
    check(reaches(second, 2) && first.load() == 2, "a second press, keys in the other order");

    listener->stop();
    listener->stop();
    key(VK_LCONTROL, true);
    key(VK_F12, true);
    key(VK_F12, false);
    key(VK_LCONTROL, false);
    Sleep(200);
    check(first.load() == 2 && second.load() == 2, "nothing after stop");

    // Settings replaces the listener as here: the old one stopped, a new one with other keys.
    std::atomic<int> replaced{0};
    auto next = vantor::make_hotkey_listener();
    next->register_bindings({{{"f11"}, {}, [&] { ++replaced; }}});
    next->start();
    key(VK_LCONTROL, true);
    key(VK_F12, true);
    key(VK_F12, false);
    key(VK_LCONTROL, false);
    key(VK_F11, true);
    key(VK_F11, false);
    check(reaches(replaced, 1), "a new listener after stop takes its keys");
    Sleep(100);
    check(replaced.load() == 1 && first.load() == 2 && second.load() == 2, "the old keys do nothing");
    next->stop();

    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
