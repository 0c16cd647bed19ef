#include "vantor_igt/platform/durable_file.h"

#include <io.h>

namespace vantor {

bool sync_to_disk(std::FILE* file) { return _commit(_fileno(file)) == 0; }

// NTFS makes a rename durable with the file's own metadata; a directory cannot be flushed.
void sync_directory(const std::filesystem::path&) {}

}  // namespace vantor
