#include "vantor_igt/platform/durable_file.h"

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

namespace vantor {

namespace {

namespace fs = std::filesystem;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Writes `text` to a new file at `path` and waits until it is on disk; a file left half
// written is removed again.
void write_new_file(const fs::path& path, std::string_view text, bool owner_only) {
    const std::string name = path.string();
    File file(create_file(path, owner_only));
    if (!file) throw ReplaceFileError("cannot create " + name + ": " + errno_text(errno));
    bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size() &&
                   std::fflush(file.get()) == 0 && sync_to_disk(file.get());
    int error = errno;
    // Closing reports what the flush may not have (a full disk on some file systems).
    if (std::fclose(file.release()) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        std::error_code ignored;
        fs::remove(path, ignored);
        throw ReplaceFileError("cannot write " + name + ": " + errno_text(error));
    }
}

}  // namespace

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::optional<std::string> read_file_whole(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) return std::nullopt;
    if (ec) throw ReadFileError(ec.message(), false);
    if (fs::is_directory(status)) throw ReadFileError(errno_text(EISDIR), true);
    errno = 0;
    const File file(open_for_reading(path));
    if (!file) {
        if (errno == ENOENT) return std::nullopt;
        throw ReadFileError(errno_text(errno), false);
    }
    std::string bytes;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.append(buffer, n);
    if (std::ferror(file.get())) throw ReadFileError(errno != 0 ? errno_text(errno) : "a read error", false);
    return bytes;
}

void replace_file_whole(const fs::path& path, std::string_view text, bool owner_only) {
    fs::path temporary = path;
    temporary += ".tmp";
    write_new_file(temporary, text, owner_only);
    const std::error_code renamed = rename_over(temporary, path);
    if (renamed) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw ReplaceFileError("cannot replace it with " + temporary.string() + ": " + renamed.message());
    }
    sync_directory(path.parent_path());
}

}  // namespace vantor
