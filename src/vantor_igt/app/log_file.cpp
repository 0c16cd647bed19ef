#include "vantor_igt/app/log_file.h"

#include <iostream>
#include <system_error>

namespace vantor {

LogFile::LogFile(std::filesystem::path path, std::uintmax_t max_bytes)
    : path_(std::move(path)), max_bytes_(max_bytes) {}

void LogFile::open() {
    std::error_code error;
    const std::uintmax_t existing = std::filesystem::file_size(path_, error);
    size_ = error ? 0 : existing;
    file_.open(path_, std::ios::binary | std::ios::app);
}

void LogFile::write(const std::string& line) {
    const std::lock_guard lock(mutex_);
    if (!file_.is_open()) open();
    const std::string whole = line + "\n";
    if (file_.is_open() && size_ > 0 && size_ + whole.size() > max_bytes_) {
        // Started anew, the previous one kept: a long run never fills the disk, and the last
        // lines before the limit are still there.
        file_.close();
        std::error_code ignored;
        std::filesystem::path kept = path_;
        kept += ".1";
        std::filesystem::remove(kept, ignored);
        std::filesystem::rename(path_, kept, ignored);
        open();
    }
    if (file_.is_open()) {
        file_.write(whole.data(), static_cast<std::streamsize>(whole.size()));
        file_.flush();
    }
    if (file_.is_open() && file_.good()) {
        size_ += whole.size();
        return;
    }
    if (!failure_reported_) {
        failure_reported_ = true;
        std::cerr << "Cannot write the log file " << path_.string() << "; the lines go on without it" << std::endl;
    }
    file_.close();
    file_.clear();
}

}  // namespace vantor
