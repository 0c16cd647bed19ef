#include "fuzz/harness.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <stdexcept>

namespace vantor::fuzz {

namespace {

// Standard error as it was at start: libFuzzer may point descriptor 2 at /dev/null later.
const int report_fd = ::dup(2);

void report(const std::string& line) {
    const std::string whole = line + "\n";
    [[maybe_unused]] const auto written = ::write(report_fd >= 0 ? report_fd : 2, whole.data(), whole.size());
}

// An exception that escapes the harness is a finding too; its message is what tells which.
[[maybe_unused]] const auto previous_terminate = std::set_terminate([] {
    try {
        if (const auto current = std::current_exception()) std::rethrow_exception(current);
    } catch (const std::exception& e) {
        report(std::string("fuzz check failed: an uncaught exception: ") + e.what());
    } catch (...) {
        report("fuzz check failed: an uncaught exception of another type");
    }
    std::abort();
});

}  // namespace

void fail(const std::string& what) {
    report("fuzz check failed: " + what);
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
