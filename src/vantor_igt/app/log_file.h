// vantor.log: the program's log lines, kept in a file as they are printed, for a program that
// may have no console to show them (the Windows build started from Explorer).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

namespace vantor {

inline constexpr const char* LOG_FILE = "vantor.log";
inline constexpr std::uintmax_t LOG_FILE_MAX_BYTES = 10 * 1024 * 1024;

class LogFile {
public:
    // Appends to `path`; nothing is opened until the first line.
    explicit LogFile(std::filesystem::path path, std::uintmax_t max_bytes = LOG_FILE_MAX_BYTES);
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Any thread: appends `line` and a line end, flushed at once. A file grown past the limit
    // is first renamed to "<path>.1" (replacing the one before) and started anew. A file that
    // cannot be written gives one line on standard error, and the lines go on elsewhere.
    void write(const std::string& line);

private:
    void open();

    const std::filesystem::path path_;
    const std::uintmax_t max_bytes_;
    // The log's own lock: lines from several threads each reach the file whole.
    std::mutex mutex_;
    std::ofstream file_;
    std::uintmax_t size_ = 0;
    bool failure_reported_ = false;
};

}  // namespace vantor
