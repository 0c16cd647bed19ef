#include "vantor_igt/timer/web_origin.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace vantor {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The ports browsers leave out of an origin, by scheme.
std::optional<unsigned> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// One part of an IPv4 address as the URL standard reads it: decimal, octal after a leading 0,
// hexadecimal after 0x. Values beyond 2^32 are all too large alike.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    unsigned radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (const char c : part) {
        const int digit = hex_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
        value = std::min<std::uint64_t>(value * radix + static_cast<unsigned>(digit), std::uint64_t{1} << 33);
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view host) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// Whether the URL standard takes `host` for an IPv4 address: its last label (a trailing dot
// aside) is a number.
bool ends_in_a_number(std::string_view host) {
    std::vector<std::string_view> parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return ipv4_number(last).has_value();
}

// An IPv4 host in dotted decimal ("127.1" and "0x7f.0.0.1" are 127.0.0.1); none when it is no
// address.
std::optional<std::string> ipv4_host(std::string_view host) {
    std::vector<std::string_view> parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (const std::string_view part : parts) {
        const auto number = ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) out += '.';
        out += std::to_string((address >> shift) & 0xff);
    }
    return out;
}

// An IPv6 address (without its brackets) in the URL standard's short form; none when it is no
// address. The parse follows the standard's steps.
std::optional<std::string> ipv6_host(std::string_view text) {
    std::array<unsigned, 8> pieces{};
    int piece = 0;
    int compress = -1;
    std::size_t at = 0;
    const auto c = [&](std::size_t i = 0) { return at + i < text.size() ? text[at + i] : '\0'; };
    if (c() == ':') {
        if (c(1) != ':') return std::nullopt;
        at += 2;
        compress = ++piece;
    }
    while (c() != '\0') {
        if (piece == 8) return std::nullopt;
        if (c() == ':') {
            if (compress != -1) return std::nullopt;
            ++at;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && hex_value(c()) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_value(c()));
            ++at;
            ++length;
        }
        if (c() == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0 || piece > 6) return std::nullopt;
            at -= length;
            int numbers_seen = 0;
            while (c() != '\0') {
                int part = -1;
                if (numbers_seen > 0) {
                    if (c() != '.' || numbers_seen >= 4) return std::nullopt;
                    ++at;
                }
                if (!is_digit(c())) return std::nullopt;
                while (is_digit(c())) {
                    const int digit = c() - '0';
                    if (part == 0) return std::nullopt;
                    part = part == -1 ? digit : part * 10 + digit;
                    if (part > 255) return std::nullopt;
                    ++at;
                }
                pieces[static_cast<std::size_t>(piece)] =
                    pieces[static_cast<std::size_t>(piece)] * 0x100 + static_cast<unsigned>(part);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (c() == ':') {
            ++at;
            if (c() == '\0') return std::nullopt;
        } else if (c() != '\0') {
            return std::nullopt;
        }
        pieces[static_cast<std::size_t>(piece++)] = value;
    }
    if (compress != -1) {
        int swaps = piece - compress;
        for (int i = 7; i != 0 && swaps > 0; --i, --swaps) {
            std::swap(pieces[static_cast<std::size_t>(i)], pieces[static_cast<std::size_t>(compress + swaps - 1)]);
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    // The first longest run of two or more zero pieces becomes "::".
    int run_start = -1;
    int run_length = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && pieces[static_cast<std::size_t>(j)] == 0) ++j;
        if (j - i > run_length) {
            run_start = i;
            run_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == run_start) {
            out += i == 0 ? "::" : ":";
            i += run_length - 1;
            continue;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "%x", pieces[static_cast<std::size_t>(i)]);
        out += hex;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// A host name: ASCII letters, digits, "-", "_" and ".", in lower case; a name that ends in a
// number is an IPv4 address.
std::optional<std::string> domain_host(std::string_view host) {
    if (host.empty()) return std::nullopt;
    const bool allowed = std::all_of(host.begin(), host.end(), [](char c) {
        return is_alpha(c) || is_digit(c) || c == '-' || c == '_' || c == '.';
    });
    if (!allowed) return std::nullopt;
    if (ends_in_a_number(host)) return ipv4_host(host);
    return lowered(host);
}

}  // namespace

std::optional<std::string> browser_origin(std::string_view text) {
    const std::size_t separator = text.find("://");
    if (separator == std::string_view::npos || separator == 0) return std::nullopt;
    const std::string_view scheme_text = text.substr(0, separator);
    const bool scheme_ok = is_alpha(scheme_text.front()) &&
                           std::all_of(scheme_text.begin(), scheme_text.end(), [](char c) {
                               return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
                           });
    if (!scheme_ok) return std::nullopt;
    const std::string scheme = lowered(scheme_text);

    std::string_view rest = text.substr(separator + 3);
    // Nothing may follow the authority but one "/".
    if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
        if (slash != rest.size() - 1) return std::nullopt;
        rest.remove_suffix(1);
    }
    std::optional<std::string> host;
    std::string_view port_text;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = ipv6_host(rest.substr(1, close - 1));
        rest.remove_prefix(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port_text = rest.substr(1);
        }
    } else {
        const std::size_t colon = rest.find(':');
        host = domain_host(rest.substr(0, colon));
        if (colon != std::string_view::npos) port_text = rest.substr(colon + 1);
    }
    if (!host) return std::nullopt;
    std::string origin = scheme + "://" + *host;
    // An empty port is no port, as in a URL.
    if (!port_text.empty()) {
        if (!std::all_of(port_text.begin(), port_text.end(), is_digit)) return std::nullopt;
        unsigned port = 0;
        for (const char digit : port_text) {
            port = port * 10 + static_cast<unsigned>(digit - '0');
            if (port > 65535) return std::nullopt;
        }
        if (default_port(scheme) != port) origin += ":" + std::to_string(port);
    }
    return origin;
}

}  // namespace vantor
