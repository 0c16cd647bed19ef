// The Windows hot-key listener: a low-level keyboard hook on a thread of its own, which runs
// the message loop that the hook needs.
#include "vantor_igt/hotkey/hotkey_listener.h"

#include "vantor_core/log.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <future>
#include <string>
#include <thread>

namespace vantor {

namespace {

// The hook only posts each key transition to its own thread's queue and returns: Windows
// drops a low-level hook that keeps the desktop's input waiting, so the actions (a screenshot
// takes a while) run from the message loop instead.
constexpr UINT WM_VANTOR_KEY = WM_APP + 1;

LRESULT CALLBACK keyboard_hook(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION) {
        const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
        const bool down = wparam == WM_KEYDOWN || wparam == WM_SYSKEYDOWN;
        const bool up = wparam == WM_KEYUP || wparam == WM_SYSKEYUP;
        if ((down || up) && event->vkCode < 256) {
            PostThreadMessageW(GetCurrentThreadId(), WM_VANTOR_KEY, event->vkCode, down ? 1 : 0);
        }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

class Win32HotkeyListener final : public HotkeyListener {
public:
    ~Win32HotkeyListener() override { stop(); }

    void register_bindings(const std::vector<HotkeyBinding>& bindings) override {
        for (const auto& binding : bindings) bindings_.add(binding);
    }

    // Without a binding there is nothing to listen for, and no hook is installed.
    void start() override {
        if (thread_.joinable() || bindings_.empty()) return;
        std::promise<DWORD> ready;
        std::future<DWORD> listening = ready.get_future();
        thread_ = std::thread([this, &ready] { listen(ready); });
        thread_id_ = listening.get();  // the queue exists now, so stop's WM_QUIT cannot be lost
    }

    void stop() override {
        if (!thread_.joinable()) return;
        if (thread_id_ != 0) PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
        thread_id_ = 0;
    }

private:
    void listen(std::promise<DWORD>& ready) {
        MSG message;
        PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the queue
        const HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook, GetModuleHandleW(nullptr), 0);
        if (hook == nullptr) {
            log_line("Could not install the keyboard hook (error " + std::to_string(GetLastError()) +
                     "); hot-keys are off");
            ready.set_value(0);
            return;
        }
        ready.set_value(GetCurrentThreadId());
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (message.message == WM_VANTOR_KEY) {
                bindings_.key_event(static_cast<KeyCode>(message.wParam), message.lParam != 0);
            }
        }
        UnhookWindowsHookEx(hook);
    }

    HotkeyBindings bindings_;
    std::thread thread_;
    DWORD thread_id_ = 0;
};

}  // namespace

std::unique_ptr<HotkeyListener> make_hotkey_listener() { return std::make_unique<Win32HotkeyListener>(); }

}  // namespace vantor
