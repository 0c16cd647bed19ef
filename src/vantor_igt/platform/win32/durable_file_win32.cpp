#include "vantor_igt/platform/durable_file.h"

#include <io.h>
#include <windows.h>

namespace vantor {

bool sync_to_disk(std::FILE* file) { return _commit(_fileno(file)) == 0; }

// NTFS makes a rename durable with the file's own metadata; a directory cannot be flushed.
void sync_directory(const std::filesystem::path&) {}

std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The file is on disk already; write-through returns once the rename is too.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

std::FILE* create_file(const std::filesystem::path& path, bool /*owner_only*/) {
    // The wide name: a path outside the ANSI code page must still open.
    return _wfopen(path.c_str(), L"wb");
}

std::FILE* open_for_reading(const std::filesystem::path& path) { return _wfopen(path.c_str(), L"rb"); }

const char* native_line_end() { return "\r\n"; }

}  // namespace vantor
