#include "fuzz/harness.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace vantor::fuzz {

namespace {

// Standard error as it was at start: libFuzzer may point descriptor 2 at /dev/null later.
const int report_fd = ::dup(2);

}  // namespace

void fail(const std::string& what) {
    const std::string line = "fuzz check failed: " + what + "\n";
    const int fd = report_fd >= 0 ? report_fd : 2;
    [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
    std::abort();
}

void check(bool holds, const std::string& what) {
    if (!holds) fail(what);
}

void check_one_line(const std::string& message, const std::string& start) {
    check(message.starts_with(start), "the message \"" + message + "\" does not begin with \"" + start + "\"");
    check(message.find_first_of("\r\n") == std::string::npos, "the message \"" + message + "\" is not one line");
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace vantor::fuzz
