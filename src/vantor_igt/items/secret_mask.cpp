#include "vantor_igt/items/secret_mask.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

namespace vantor {

namespace {

// Control bytes spelled out, so that a reply body or a message never breaks its line.
std::string one_line(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string masked_line(const std::string& line, const std::string& key) {
    // The key goes into the Authorization header and nowhere else, even when a server or an
    // error message echoes it.
    std::string out = one_line(line);
    if (key.empty()) return out;
    // Spelling out is byte by byte, so the key in the line is its spelled form now; the key
    // itself may also have come of spelling out.
    const std::vector<std::string> secrets = {key, one_line(key)};
    // Made of a character in neither form, the mask cannot make either with what stands beside
    // it: what is left between masks is the text as it was, where every occurrence is masked.
    std::string mask;
    for (const char c : std::string_view("*#~+=-_.:!?%")) {
        if (key.find(c) == std::string::npos && secrets[1].find(c) == std::string::npos) {
            mask = std::string(3, c);
            break;
        }
    }
    // With no such character (a key of all of them) the occurrences go without a mask, until
    // none is left: each round makes the line shorter.
    while (true) {
        std::vector<bool> secret(out.size(), false);
        bool found = false;
        for (const std::string& s : secrets) {
            // Overlapping occurrences: each byte is marked once.
            std::size_t marked = 0;
            for (std::size_t at = out.find(s); at != std::string::npos; at = out.find(s, at + 1)) {
                std::fill(secret.begin() + static_cast<std::ptrdiff_t>(std::max(at, marked)),
                          secret.begin() + static_cast<std::ptrdiff_t>(at + s.size()), true);
                marked = at + s.size();
                found = true;
            }
        }
        if (!found) return out;
        std::string masked;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (!secret[i]) {
                masked += out[i];
            } else if (i == 0 || !secret[i - 1]) {
                masked += mask;
            }
        }
        out = std::move(masked);
    }
}

}  // namespace vantor
