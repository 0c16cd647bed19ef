/*
 * Checks base64_encode and base64_decode against one table of plain and encoded texts, then checks
 * that malformed text makes base64_decode throw a Base64Error with an exact message.
 */
#include "vantor_core/base64.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// RFC 4648's own examples, each padding case, both ways.
TEST(Base64, EncodesAndDecodesTheRfcExamples) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, text] : cases) {
        EXPECT_EQ(base64_encode(bytes_of(plain)), text);
        EXPECT_EQ(base64_decode(text), bytes_of(plain)) << text;
    }
    // The bits 11111011 11111111 split into 62, 63 and 60, so this input reaches '+' and '/',
    // which no text in the table produces; one '=' pads the two bytes.
    EXPECT_EQ(base64_encode({0xfb, 0xff}), "+/8=");
}

TEST(Base64, DecodingRefusesAnythingButOnePaddedBlock) {
    const std::pair<std::string, std::string> cases[] = {
        {"Zm9", "base64 text must have a multiple of 4 characters"},
        {"Zm 9", "invalid base64 character at offset 2"},
        {"Z=9v", "invalid base64 character at offset 1"},
        {"    ", "invalid base64 character at offset 0"},
    };
    for (const auto& [text, message] : cases) {
        try {
            base64_decode(text);
            // A decoder that returned normally would otherwise skip the handler and pass.
            ADD_FAILURE() << "decoded " << text;
        } catch (const Base64Error& e) {
            EXPECT_EQ(std::string(e.what()), message) << text;
        }
    }
}

}  // namespace
}  // namespace vantor
