// Files read and written whole: read at once, and written so that a crash right after a save
// keeps it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace vantor {

// Flushes what the system holds of `file` (already flushed by the C library) to the disk.
// False when the system reports a failure; errno says which.
bool sync_to_disk(std::FILE* file);

// Makes the entries of `directory` (the working directory when empty) durable, so that a file
// renamed into it stays renamed after a crash. Best effort: nothing is reported.
void sync_directory(const std::filesystem::path& directory);

// Creates `path` anew for writing in binary ("wb"), replacing a file of that name. `owner_only`:
// on POSIX systems only its owner may read it, from the moment it exists (mode 0600); Windows
// files take their folder's permissions. Null on failure; errno says why.
std::FILE* create_file(const std::filesystem::path& path, bool owner_only);

// Opens `path` for reading in binary ("rb"), by its wide name on Windows. Null on failure; errno
// says why.
std::FILE* open_for_reading(const std::filesystem::path& path);

// Renames `from` over `to`, replacing a file there in one step (on Windows with MoveFileEx's
// replace and write-through); the error when it fails.
std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

// A file that could not be replaced; the message is one line naming the file at fault.
class ReplaceFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replaces `path` with a file holding `text`: written beside it as PATH.tmp, flushed to the
// disk and renamed over it, so that a crash leaves the old file or the new one, never a mix.
// Throws ReplaceFileError ("cannot create X.tmp: ...", "cannot write X.tmp: ...", "cannot replace
// it with X.tmp: ..."); the old file is then untouched and no temporary file is left.
void replace_file_whole(const std::filesystem::path& path, std::string_view text, bool owner_only = false);

// A file that is there but cannot be read: the system's words for why ("Permission denied",
// "Is a directory"). `directory`: it is a directory.
class ReadFileError : public std::runtime_error {
public:
    ReadFileError(const std::string& why, bool directory) : std::runtime_error(why), directory_(directory) {}
    bool directory() const { return directory_; }

private:
    bool directory_;
};

// The bytes of the file at `path`, read whole; none when there is no file. Throws ReadFileError.
std::optional<std::string> read_file_whole(const std::filesystem::path& path);

// The system's words for an errno value.
std::string errno_text(int error);

// The line end of the system's own text files: "\r\n" on Windows, "\n" elsewhere.
const char* native_line_end();

}  // namespace vantor
