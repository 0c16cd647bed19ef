// What every fuzz harness in this folder defines and may use. A harness is NAME_fuzzer.cpp: the
// libFuzzer entry point, which feeds one input to the function the program itself calls and
// checks what must hold for any input, and the writer of its seed inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// One input. A failed check, an uncaught exception or a sanitizer's report ends the process:
// that is a finding, and libFuzzer keeps the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace vantor::fuzz {

// Writes a few seed inputs into the empty directory `dir`, each made by the program's or the
// tests' own writers (NAME_fuzzer --write-seeds DIR; see CMakeLists.txt).
void write_seeds(const std::filesystem::path& dir);

// Ends the process with `what` on standard error when `holds` is false. The line reaches the
// terminal even when libFuzzer silences the harness's own output (-close_fd_mask).
void check(bool holds, const std::string& what);
[[noreturn]] void fail(const std::string& what);

// An error message a user sees: one line, beginning with `start`.
void check_one_line(const std::string& message, const std::string& start);

// Writes `bytes` to the file `path`.
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace vantor::fuzz
