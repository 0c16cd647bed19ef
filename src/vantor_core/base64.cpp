#include "vantor_core/base64.h"

#include <openssl/evp.h>

#include <climits>

namespace vantor {

namespace {

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

std::vector<std::uint8_t> base64_decode(const std::string& text) {
    if (text.size() % 4 != 0) {
        throw Base64Error("base64 text must have a multiple of 4 characters");
    }
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        throw Base64Error("base64 text is too long");
    }
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    // EVP_DecodeBlock skips blanks around the text and accepts other stray input; only the
    // plain alphabet with its trailing padding is a valid block.
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        if (base64_value(text[i]) < 0) {
            throw Base64Error("invalid base64 character at offset " + std::to_string(i));
        }
    }
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
    if (!text.empty()) {
        const int written = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                            static_cast<int>(text.size()));
        if (written < 0) {
            throw Base64Error("invalid base64 text");
        }
        // EVP_DecodeBlock counts the bytes that the padding stands for as zeros.
        bytes.resize(static_cast<std::size_t>(written) - padding);
    }
    return bytes;
}

}  // namespace vantor
