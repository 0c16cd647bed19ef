/*
 * Checks the rules by which a connection to the LiveSplit One server is let in, and how a refusal
 * is logged, as pure functions and objects without a socket. browser_origin turns a written origin
 * into the form a browser sends, AdmissionRules judges a handshake's Origin and Host headers
 * against such origins and a port, shown_header makes header text fit for a log line, and
 * RefusalLines decides which refusals get a line. The first three are checked by input and
 * expected result. RefusalLines keeps state between calls, so the order and the times of its calls
 * matter.
 */
#include "vantor_igt/timer/live_split_one_admission.h"
#include "vantor_igt/timer/refusal_lines.h"
#include "vantor_igt/timer/web_origin.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantor {
namespace {

using namespace std::chrono_literals;

// Origins as a browser serialises them, so that a configured origin matches what the browser
// sends however it was written; anything that is not an origin is refused.
TEST(BrowserOrigin, IsTheOriginAsABrowserSendsIt) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"https://one.livesplit.org", "https://one.livesplit.org"},
        {"https://one.livesplit.org/", "https://one.livesplit.org"},
        {"HTTPS://One.LiveSplit.ORG", "https://one.livesplit.org"},
        {"tauri://localhost", "tauri://localhost"},
        {"http://tauri.localhost", "http://tauri.localhost"},
        // The scheme's default port is left out, any other kept as a number.
        {"http://localhost:80", "http://localhost"},
        {"https://items.example:443/", "https://items.example"},
        {"http://localhost:443", "http://localhost:443"},
        {"http://localhost:08080", "http://localhost:8080"},
        {"http://localhost:", "http://localhost"},
        {"tauri://localhost:80", "tauri://localhost:80"},
        // Addresses as the URL standard writes them.
        {"http://127.1:8080", "http://127.0.0.1:8080"},
        {"http://0x7f.0.0.1", "http://127.0.0.1"},
        {"http://0177.0.0.1.", "http://127.0.0.1"},
        {"http://[0:0:0:0:0:0:0:1]:8080", "http://[::1]:8080"},
        {"http://[2001:DB8:0:0:1:0:0:1]", "http://[2001:db8::1:0:0:1]"},
        {"http://[1:0:0:2:0:0:0:3]", "http://[1:0:0:2::3]"},
        {"http://[::ffff:127.0.0.1]", "http://[::ffff:7f00:1]"},
        {"http://[1:2:3:4:5:6:7:8]", "http://[1:2:3:4:5:6:7:8]"},
        // Not origins.
        {"null", std::nullopt},
        {"*", std::nullopt},
        {"one.livesplit.org", std::nullopt},
        {"://one.livesplit.org", std::nullopt},
        {"1http://a.example", std::nullopt},
        {"https://", std::nullopt},
        {"https:///", std::nullopt},
        {"https://one.livesplit.org/path", std::nullopt},
        {"https://one.livesplit.org//", std::nullopt},
        {"https://a.example?x", std::nullopt},
        {"https://a.example#x", std::nullopt},
        {"https://user@a.example", std::nullopt},
        {"https://a.example:65536", std::nullopt},
        {"https://a.example:8o", std::nullopt},
        {"https://a.example:-1", std::nullopt},
        {"http://bücher.example", std::nullopt},
        {"http://a%2eexample", std::nullopt},
        {"http://256.0.0.1", std::nullopt},
        {"http://1.2.3.4.5", std::nullopt},
        {"http://a.09", std::nullopt},
        {"http://[::1", std::nullopt},
        {"http://[::1]x", std::nullopt},
        {"http://[1:2:3:4:5:6:7:8:9]", std::nullopt},
        {"http://[1::2::3]", std::nullopt},
        {"http://[::1.2.3.04]", std::nullopt},
    };
    for (const auto& [text, origin] : cases) {
        EXPECT_EQ(browser_origin(text), origin) << text;
        // What it gives is its own origin.
        if (origin) {
            // A second pass must change nothing, so an origin already in browser form can be
            // passed through again. Refused texts have no result to feed back.
            EXPECT_EQ(browser_origin(*origin), origin) << text;
        }
    }
}

TEST(AdmissionRules, AdmitLiveSplitOnesPagesAndNativeClientsAddressedToLoopback) {
    struct Case {
        std::string what;
        // Origins allowed beside the default ones; "*" lifts the origin check but not the host
        // check.
        std::vector<std::string> extra;
        int port;
        HandshakeHeaders headers;
        Admission expected;
    };
    // The counts follow from presence, not content: an empty string is one header that is there,
    // while nullopt is none. That keeps "an empty Origin", which is refused, apart from a native
    // client, which is admitted.
    const auto headers = [](std::optional<std::string> origin, std::optional<std::string> host) {
        HandshakeHeaders h;
        h.origin_count = origin ? 1 : 0;
        h.host_count = host ? 1 : 0;
        h.origin = std::move(origin);
        h.host = std::move(host);
        return h;
    };
    // Both values would be admitted on their own, so only the count of 2 can cause the refusal.
    HandshakeHeaders two_origins = headers("https://one.livesplit.org", "127.0.0.1:16836");
    two_origins.origin_count = 2;
    HandshakeHeaders two_hosts = headers("https://one.livesplit.org", "127.0.0.1:16836");
    two_hosts.host_count = 2;
    const std::string WEB = "https://one.livesplit.org";
    // Each refused row breaks either the origin rule or the host rule, never both, so the table
    // does not fix which of the two is reported first. A Host without a port stands for port 80,
    // which is why the same omission is admitted on 80 and refused on 16836.
    const std::vector<Case> cases = {
        {"the web timer", {}, 16836, headers(WEB, "127.0.0.1:16836"), Admission::admitted},
        {"every default origin", {}, 16836, headers("https://tauri.localhost", "localhost:16836"), Admission::admitted},
        {"a native client", {}, 16836, headers(std::nullopt, "[::1]:16836"), Admission::admitted},
        {"localhost in capitals", {}, 16836, headers(WEB, "LOCALHOST:16836"), Admission::admitted},
        {"another page", {}, 16836, headers("https://evil.example", "127.0.0.1:16836"), Admission::wrong_origin},
        {"an empty Origin", {}, 16836, headers("", "127.0.0.1:16836"), Admission::wrong_origin},
        {"a sandboxed page", {}, 16836, headers("null", "127.0.0.1:16836"), Admission::wrong_origin},
        // Browsers send origins serialised; nothing else matches.
        {"an origin no browser sends",
         {},
         16836,
         headers("https://ONE.livesplit.org/", "127.0.0.1:16836"),
         Admission::wrong_origin},
        {"two Origin headers", {}, 16836, two_origins, Admission::wrong_origin},
        {"an extra origin",
         {"http://localhost:8080"},
         16836,
         headers("http://localhost:8080", "127.0.0.1:16836"),
         Admission::admitted},
        {"any origin", {"*"}, 16836, headers("https://evil.example", "127.0.0.1:16836"), Admission::admitted},
        {"any origin, two of them", {"*"}, 16836, two_origins, Admission::admitted},
        {"another host", {}, 16836, headers(WEB, "evil.example:16836"), Admission::wrong_host},
        {"another port", {}, 16836, headers(WEB, "127.0.0.1:16837"), Admission::wrong_host},
        {"the port as other digits", {}, 16836, headers(WEB, "127.0.0.1:016836"), Admission::wrong_host},
        {"no port", {}, 16836, headers(WEB, "127.0.0.1"), Admission::wrong_host},
        {"no port, port 80", {}, 80, headers(WEB, "localhost"), Admission::admitted},
        {"a loopback address not listened on", {}, 16836, headers(WEB, "127.0.0.2:16836"), Admission::wrong_host},
        {"no Host", {}, 16836, headers(WEB, std::nullopt), Admission::wrong_host},
        {"two Host headers", {}, 16836, two_hosts, Admission::wrong_host},
        {"another host, any origin", {"*"}, 16836, headers(WEB, "evil.example:16836"), Admission::wrong_host},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AdmissionRules(c.extra, c.port).check(c.headers), c.expected) << c.what;
    }
    // A header is not normalised before it is compared, as the row with capitals and a slash
    // shows, so the default list has to hold origins exactly as browsers send them.
    for (const std::string& origin : LIVESPLIT_ONE_ORIGINS) {
        EXPECT_EQ(browser_origin(origin), origin) << "a default origin as browsers send it";
        EXPECT_EQ(AdmissionRules({}, 16836).check(headers(origin, "127.0.0.1:16836")), Admission::admitted) << origin;
    }
}

TEST(ShownHeader, IsPrintableAndShort) {
    EXPECT_EQ(shown_header("https://evil.example"), "https://evil.example");
    // Carriage return, line feed, \x01 and \xff become one question mark each, so a header cannot
    // break a log line in two.
    EXPECT_EQ(shown_header("a\r\nb\x01\xff"), "a??b??");
    // The cut comes after 100 characters and the dots are added to that, giving 103.
    EXPECT_EQ(shown_header(std::string(300, 'x')), std::string(100, 'x') + "...");
}

// A page that retries gets one line a minute; a flood of origins cannot grow what is
// remembered or the log beyond the capacity and one line more each minute.
TEST(RefusalLines, NameEachKeyOnceAMinuteAndRememberBoundedly) {
    using Verdict = RefusalLines::Verdict;
    // Times are passed in rather than read from the clock, so the test crosses whole minutes
    // without sleeping.
    const auto t0 = RefusalLines::Clock::time_point{} + 1h;
    RefusalLines lines(3, 60s);
    EXPECT_EQ(lines.note("a", t0), Verdict::line);
    // A quiet repeat does not extend the minute: "a" is due again 60 s after its line, not after
    // this call.
    EXPECT_EQ(lines.note("a", t0 + 59s), Verdict::quiet);
    EXPECT_EQ(lines.note("b", t0 + 1s), Verdict::line);
    EXPECT_EQ(lines.note("c", t0 + 2s), Verdict::line);
    // With a capacity of 3, a, b and c fill the memory, so "d" only gets the overflow notice, and
    // "e" a second later gets nothing because that notice has been given.
    EXPECT_EQ(lines.note("d", t0 + 3s), Verdict::overflow);
    EXPECT_EQ(lines.note("e", t0 + 4s), Verdict::quiet);
    EXPECT_EQ(lines.note("a", t0 + 60s), Verdict::line) << "a minute later";
    // "b", noted at 1 s, has just expired and leaves room for "d"; at 62 s "c" does the same for
    // "e". The memory then holds a, d and e, so "f" finds it full, 59 s after the overflow at 3 s.
    EXPECT_EQ(lines.note("d", t0 + 61s), Verdict::line);
    EXPECT_EQ(lines.note("e", t0 + 62s), Verdict::line);
    EXPECT_EQ(lines.note("f", t0 + 62s), Verdict::quiet);
    EXPECT_EQ(lines.note("f", t0 + 63s), Verdict::overflow) << "a minute after the last overflow";

    RefusalLines flooded(64, 60s);
    int named = 0;
    int overflows = 0;
    // One new origin each millisecond: 0 to 63 are named and 64 overflows. From 60,000 ms the
    // first entries expire one by one, so 60,000 to 60,063 are named, and 60,064 overflows exactly
    // 60 s after the first notice. That makes 128 lines and 2 overflows.
    for (int i = 0; i < 100000; ++i) {
        const auto verdict = flooded.note("origin " + std::to_string(i), t0 + std::chrono::milliseconds(i));
        named += verdict == Verdict::line;
        overflows += verdict == Verdict::overflow;
        // Checked after every call, since the bound must hold throughout the flood and not just at
        // its end.
        ASSERT_LE(flooded.remembered(), 64u);
    }
    // 100 s: two windows.
    EXPECT_EQ(named, 128);
    EXPECT_EQ(overflows, 2);
}

}  // namespace
}  // namespace vantor
