#include "support/frames.h"

#include <array>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <sys/wait.h>

namespace vantor::testing {

Frame solid(int rows, int cols, Color color) {
    return Frame(rows, cols, CV_8UC3, cv::Scalar(color[0], color[1], color[2]));
}

void fill(Frame& frame, int left, int top, int right, int bottom, Color color) {
    frame(cv::Range(top, bottom), cv::Range(left, right)).setTo(cv::Scalar(color[0], color[1], color[2]));
}

TempDir::TempDir() {
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() / ("vantor-test-" + std::to_string(seed()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string run_command(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot run " + command);
    }
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        out.append(buffer.data(), n);
    }
    const int raw = pclose(pipe);
    if (status != nullptr) {
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    return out;
}

}  // namespace vantor::testing
