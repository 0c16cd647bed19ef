#include "vantor_igt/timer/win32/live_split_pipe.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <iterator>

namespace vantor {

namespace {

// Tries of CreateFileW while the pipe is busy: a wait between each two.
constexpr int BUSY_TRIES = 3;

// The system's text for `code`, in UTF-8, with the code after it: "Access is denied (error 5)".
std::string reason(DWORD code) {
    wchar_t text[256];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                  static_cast<DWORD>(std::size(text)), nullptr);
    while (length > 0 && (std::iswspace(text[length - 1]) || text[length - 1] == L'.')) --length;
    std::string utf8;
    if (length > 0) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        utf8.resize(static_cast<std::size_t>(std::max(size, 0)));
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), size, nullptr, nullptr);
    }
    const std::string number = "error " + std::to_string(code);
    return utf8.empty() ? number : utf8 + " (" + number + ")";
}

}  // namespace

PipeOpen open_live_split_pipe(boost::asio::windows::stream_handle& pipe, std::string& error, const wchar_t* name,
                              unsigned busy_wait_ms) {
    error.clear();
    boost::system::error_code ignored;
    if (pipe.is_open()) {
        pipe.cancel(ignored);  // a pending read then ends aborted, not as if LiveSplit had left
        pipe.close(ignored);
    }
    // WaitNamedPipeW reads 0 as "the server's default" and all ones as "forever".
    const DWORD wait = std::clamp<DWORD>(busy_wait_ms, 1, NMPWAIT_WAIT_FOREVER - 1);

    SECURITY_ATTRIBUTES not_inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    for (int attempt = 1;; ++attempt) {
        // SECURITY_IDENTIFICATION: whatever serves the pipe may learn who connected, never act as us.
        HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, &not_inherited, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            boost::system::error_code ec;
            pipe.assign(handle, ec);
            if (ec) {
                CloseHandle(handle);
                error = "the pipe cannot join the event loop: " + ec.message();
                return PipeOpen::failed;
            }
            return PipeOpen::opened;
        }
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return PipeOpen::not_running;
        if (code != ERROR_PIPE_BUSY) {
            error = reason(code);
            return PipeOpen::failed;
        }
        if (attempt == BUSY_TRIES) {
            error = "every instance of the pipe stayed taken by other clients";
            return PipeOpen::failed;
        }
        // Whatever the wait ends with (an instance free, the pipe gone, another client quicker),
        // the next CreateFileW tells; only a wait that ran out gives up at once.
        if (!WaitNamedPipeW(name, wait) && GetLastError() == ERROR_SEM_TIMEOUT) {
            error = "every instance of the pipe stayed taken by other clients for " + std::to_string(wait) + " ms";
            return PipeOpen::failed;
        }
    }
}

bool pipe_closed(const boost::system::error_code& ec) {
    if (ec == boost::asio::error::eof) return true;
    if (ec.category() != boost::system::system_category()) return false;
    switch (ec.value()) {
    case ERROR_BROKEN_PIPE:         // LiveSplit closed its end
    case ERROR_NO_DATA:             // "the pipe is being closed": a write after that
    case ERROR_PIPE_NOT_CONNECTED:  // LiveSplit disconnected this client
        return true;
    default:
        return false;
    }
}

}  // namespace vantor
