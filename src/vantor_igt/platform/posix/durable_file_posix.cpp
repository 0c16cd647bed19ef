#include "vantor_igt/platform/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

namespace vantor {

bool sync_to_disk(std::FILE* file) { return fsync(fileno(file)) == 0; }

void sync_directory(const std::filesystem::path& directory) {
    const std::string name = directory.empty() ? std::string(".") : directory.string();
    const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace vantor
