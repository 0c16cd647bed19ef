/*
 * Decides from a handshake's Host and Origin headers whether it is admitted: the constructor
 * gathers the allowed origins once, and check() then tests the host before the origin, changing no
 * state.
 */
#include "vantor_igt/timer/live_split_one_admission.h"

#include <algorithm>

namespace vantor {

namespace {

// Host names compare in ASCII lower case.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

}  // namespace

AdmissionRules::AdmissionRules(const std::vector<std::string>& extra, int port)
    : origins_(LIVESPLIT_ONE_ORIGINS), port_(port) {
    for (const std::string& origin : extra) {
        if (origin == ANY_ORIGIN) {
            any_origin_ = true;
        } else {
            origins_.push_back(origin);
        }
    }
}

bool AdmissionRules::loopback_host(std::string_view host) const {
    const std::string port = std::to_string(port_);
    for (const std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
        const std::string given = lowered(host);
        // With port_ 8080, "LocalHost:8080" is lowered to "localhost:8080" and matches the second
        // name, while a bare "localhost" matches nothing.
        if (given == std::string(name) + ":" + port) return true;
        if (port_ == 80 && given == name) return true;
    }
    return false;
}

Admission AdmissionRules::check(const HandshakeHeaders& headers) const {
    // Stands before the any_origin_ test, so that even ANY_ORIGIN admits no handshake addressed to
    // another host or port.
    if (headers.host_count != 1 || !headers.host || !loopback_host(*headers.host)) return Admission::wrong_host;
    if (any_origin_) return Admission::admitted;
    if (headers.origin_count > 1) return Admission::wrong_origin;
    if (!headers.origin) return Admission::admitted;
    // Exact and case-sensitive, unlike the host comparison, so an entry must be spelled just as
    // the header gives it.
    const bool listed = std::find(origins_.begin(), origins_.end(), *headers.origin) != origins_.end();
    return listed ? Admission::admitted : Admission::wrong_origin;
}

}  // namespace vantor
