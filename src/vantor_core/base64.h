// RFC 4648 base64 (standard alphabet, padded, no line breaks), both ways: pictures go to the
// item service and into the calibration record as base64 text.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantor {

// Text that is not one padded base64 block; the message says what is wrong, without a place.
class Base64Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string base64_encode(const std::vector<std::uint8_t>& bytes);

// The bytes of padded base64 text in the plain alphabet, nothing else allowed (no blanks, no
// line breaks). Throws Base64Error.
std::vector<std::uint8_t> base64_decode(const std::string& text);

}  // namespace vantor
