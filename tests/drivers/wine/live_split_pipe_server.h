// Test support for the Wine drivers of LiveSplit's named pipe: a pipe server made with LiveSplit's
// own settings (LiveSplit.Core/Server/CommandServer.cs: byte mode, as many instances as clients,
// one waiting at a time), the server end's overlapped reads and writes, and the drivers' check
// lines and summary. Header-only: each driver is a single translation unit.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace vantor::testing {

// Generous for a busy two-core machine: a check that works ends long before.
inline constexpr DWORD DEADLINE_MS = 20000;

inline int passed = 0;
inline int failed = 0;

inline void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok    " : "FAILED", what.c_str());
    std::fflush(stdout);
    ++(ok ? passed : failed);
}

// Prints the counts; the driver's exit status, 1 when any check failed.
inline int summary() {
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}

// A pipe of this run's own: nothing else on the machine answers to it. The program's client
// takes the name narrow, the server wide.
struct PipeName {
    explicit PipeName(const std::string& tag)
        : narrow("\\\\.\\pipe\\LiveSplit-test-" + std::to_string(GetCurrentProcessId()) + "-" + tag),
          wide(narrow.begin(), narrow.end()) {}
    std::string narrow;
    std::wstring wide;
};

inline HANDLE make_instance(const std::wstring& name, DWORD max_instances) {
    return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, max_instances, 4096, 4096, 0, nullptr);
}

// One overlapped operation on a server handle, waited for up to a limit; cancelled after.
class Pending {
public:
    Pending() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Pending() { CloseHandle(event_); }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    OVERLAPPED* start() {
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = event_;
        return &overlapped_;
    }
    // `code`: 0 when ReadFile, WriteFile or ConnectNamedPipe returned TRUE, else GetLastError()
    // right after. The bytes moved, or -1 with the reason in `error` (ERROR_OPERATION_ABORTED
    // when the limit passed).
    long finish(HANDLE handle, DWORD code, DWORD timeout_ms, DWORD& error) {
        error = 0;
        if (code == ERROR_PIPE_CONNECTED) return 0;
        if (code != 0 && code != ERROR_IO_PENDING) {
            error = code;
            return -1;
        }
        if (WaitForSingleObject(event_, timeout_ms) != WAIT_OBJECT_0) CancelIoEx(handle, &overlapped_);
        DWORD moved = 0;
        if (GetOverlappedResult(handle, &overlapped_, &moved, TRUE)) return static_cast<long>(moved);
        error = GetLastError();
        return -1;
    }
    HANDLE event() const { return event_; }

private:
    HANDLE event_;
    OVERLAPPED overlapped_{};
};

// The code Pending::finish takes, read at once so that no other call overwrites it.
inline DWORD began(BOOL ok) { return ok ? 0 : GetLastError(); }

// Reads from a server's end until `size` bytes came, the client left or DEADLINE_MS passed.
inline std::string server_read(HANDLE connection, std::size_t size) {
    using Clock = std::chrono::steady_clock;
    std::string text;
    Pending read;
    const auto deadline = Clock::now() + std::chrono::milliseconds(DEADLINE_MS);
    while (text.size() < size && Clock::now() < deadline) {
        char buffer[256];
        const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, size - text.size()));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const DWORD start = began(ReadFile(connection, buffer, want, nullptr, read.start()));
        DWORD error = 0;
        const long got = read.finish(connection, start, static_cast<DWORD>(std::max<long long>(left, 1)), error);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// Writes all of `text` to a server's end within DEADLINE_MS.
inline bool server_write(HANDLE connection, const std::string& text) {
    Pending write;
    DWORD error = 0;
    const DWORD start =
        began(WriteFile(connection, text.data(), static_cast<DWORD>(text.size()), nullptr, write.start()));
    return write.finish(connection, start, DEADLINE_MS, error) == static_cast<long>(text.size());
}

// A pipe server as LiveSplit makes it: an instance waits for a client; once one connects, the next
// instance is made first and then the connected one handed to the test, so that when
// next_connection() returns another client can connect at once. The first instance exists when
// the constructor returns.
class PipeServer {
public:
    explicit PipeServer(std::wstring name)
        : name_(std::move(name)), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        waiting_ = make_instance(name_, PIPE_UNLIMITED_INSTANCES);
        if (waiting_ != INVALID_HANDLE_VALUE) thread_ = std::thread([this] { run(); });
    }
    ~PipeServer() {
        SetEvent(stop_);
        if (thread_.joinable()) thread_.join();
        for (HANDLE connection : connected_) CloseHandle(connection);
        CloseHandle(stop_);
    }
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    bool listening() const { return thread_.joinable(); }

    // The next client's connection, the caller's to close; nullptr after DEADLINE_MS.
    HANDLE next_connection() {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, std::chrono::milliseconds(DEADLINE_MS), [&] { return !connected_.empty(); })) {
            return nullptr;
        }
        HANDLE connection = connected_.front();
        connected_.pop_front();
        return connection;
    }

    // Connections made and not yet taken by next_connection().
    std::size_t untaken() {
        std::lock_guard lock(mutex_);
        return connected_.size();
    }

private:
    void run() {
        Pending connect;
        for (;;) {
            const DWORD start = began(ConnectNamedPipe(waiting_, connect.start()));
            DWORD error = 0;
            if (start == ERROR_IO_PENDING) {
                HANDLE events[] = {connect.event(), stop_};
                if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    connect.finish(waiting_, start, 0, error);  // cancels the connect, waits for it to end
                    CloseHandle(waiting_);
                    return;
                }
            }
            if (connect.finish(waiting_, start, DEADLINE_MS, error) < 0) {
                std::printf("       (the test's pipe server: a connect failed, error %lu)\n", error);
                CloseHandle(waiting_);
                return;
            }
            HANDLE connection = waiting_;
            waiting_ = make_instance(name_, PIPE_UNLIMITED_INSTANCES);
            {
                std::lock_guard lock(mutex_);
                connected_.push_back(connection);
            }
            arrived_.notify_all();
            if (waiting_ == INVALID_HANDLE_VALUE) return;
        }
    }

    std::wstring name_;
    HANDLE stop_;
    HANDLE waiting_ = INVALID_HANDLE_VALUE;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<HANDLE> connected_;
};

}  // namespace vantor::testing
