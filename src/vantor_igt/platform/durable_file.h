// Getting a written file onto the disk, so that a crash right after a save keeps it.
#pragma once

#include <cstdio>
#include <filesystem>

namespace vantor {

// Flushes what the system holds of `file` (already flushed by the C library) to the disk.
// False when the system reports a failure; errno says which.
bool sync_to_disk(std::FILE* file);

// Makes the entries of `directory` (the working directory when empty) durable, so that a file
// renamed into it stays renamed after a crash. Best effort: nothing is reported.
void sync_directory(const std::filesystem::path& directory);

}  // namespace vantor
