#include "vantor_igt/platform/durable_file.h"

#include <io.h>

namespace vantor {

bool sync_to_disk(std::FILE* file) { return _commit(_fileno(file)) == 0; }

// NTFS makes a rename durable with the file's own metadata; a directory cannot be flushed.
void sync_directory(const std::filesystem::path&) {}

std::FILE* create_file(const std::filesystem::path& path, bool /*owner_only*/) {
    // The wide name: a path outside the ANSI code page must still open.
    return _wfopen(path.c_str(), L"wb");
}

}  // namespace vantor
