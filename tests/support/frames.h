// Small synthetic frames drawn in tests, and helpers to run independent tools.
#pragma once

#include "vantor_core/utils.h"

#include <filesystem>
#include <string>

namespace vantor::testing {

// A frame of `rows` x `cols` filled with one B,G,R colour.
Frame solid(int rows, int cols, Color color = Color(0, 0, 0));

// Paints rows [top, bottom) and columns [left, right) (plain bounds, no region rule).
void fill(Frame& frame, int left, int top, int right, int bottom, Color color);

// A fresh empty directory under the system's temporary directory, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Runs a shell command and returns what it wrote on standard output; `status` gets its exit status.
std::string run_command(const std::string& command, int* status = nullptr);

}  // namespace vantor::testing
