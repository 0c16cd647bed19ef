// The item service's reply as it is logged: masked_line, which the client calls on every line it
// writes with a reply or a failure. Whatever the reply and whatever the key, the line written
// never holds the key and is one line; a line without control bytes and without the key, as it
// is or spelled out, is written as it is.
//
// Input: one byte n, then a key of n bytes (at least one), then the line.
#include "fuzz/harness.h"
#include "vantor_igt/items/secret_mask.h"

#include <algorithm>

namespace vantor::fuzz {

namespace {

// As the item service tests' key and replies are.
const std::string KEY = "vk-7f3a9c2e51d84b06-secret";

bool is_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
}

// The key as a line spells it: line breaks as \n and \r, other control bytes as \xHH.
std::string spelled(const std::string& key) {
    std::string out;
    for (const char c : key) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (is_control(c)) {
            const char* hex = "0123456789abcdef";
            const auto byte = static_cast<unsigned char>(c);
            out += std::string("\\x") + hex[byte >> 4] + hex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

std::string input(const std::string& key, const std::string& line) {
    return std::string(1, static_cast<char>(key.size())) + key + line;
}

}  // namespace

void write_seeds(const std::filesystem::path& dir) {
    write_file(dir / "echoed-key.bin",
               input(KEY, "post_remove_items {\"echo\": \"Bearer " + KEY + "\",\r\n \"n\": 1}"));
    write_file(dir / "no-key.bin", input(KEY, "post_item character head {\"ok\": true}"));
    write_file(dir / "failure.bin",
               input(KEY, "post_item failed: the item service replied with status 500: {\"error\": \"down\"}"));
    write_file(dir / "keys-side-by-side.bin", input("k1",
                                                    "k1k1 k1\tk\x01"
                                                    "1 \\x01"));
}

}  // namespace vantor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantor;
    if (size < 2) return 0;
    const std::size_t key_size = std::clamp<std::size_t>(data[0], 1, size - 1);
    const std::string key(reinterpret_cast<const char*>(data) + 1, key_size);
    const std::string line(reinterpret_cast<const char*>(data) + 1 + key_size, size - 1 - key_size);
    const std::string masked = masked_line(line, key);
    // Neither text is shown: the input shows what happened.
    fuzz::check(masked.find(key) == std::string::npos, "the masked line holds the key");
    fuzz::check(masked.find(fuzz::spelled(key)) == std::string::npos, "the masked line holds the key spelled out");
    fuzz::check(masked.find_first_of("\r\n") == std::string::npos, "the masked line is not one line");
    const bool plain = std::none_of(line.begin(), line.end(), fuzz::is_control);
    if (plain && line.find(key) == std::string::npos && line.find(fuzz::spelled(key)) == std::string::npos) {
        fuzz::check(masked == line, "a line without the key and without control bytes is changed");
    }
    return 0;
}
