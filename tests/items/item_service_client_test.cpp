// The two item service requests against a real HTTPS server on loopback whose certificate is
// made for the test and trusted by nothing else.
#include "vantor_igt/items/item_service_client.h"

#include "vantor_core/image_files.h"
#include "vantor_igt/items/secret_mask.h"

#include "support/desktop.h"
#include "support/frames.h"
#include "support/https_server.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

namespace vantor {
namespace {

using testing::Certificate;
using testing::HttpsServer;
using testing::RecordedRequest;
using testing::RefusingPort;
using testing::TempDir;

const std::string API_KEY = "vk-7f3a9c2e51d84b06-secret";
const SlotKey HEAD{"character", "head"};

// Runs `action`, waits for the requests it queued (as at shutdown, with time enough for any of
// these; the next request starts the worker again), and returns the lines written to standard
// output; none may hold the key.
std::vector<std::string> output_lines(ItemServiceClient& service, const std::function<void()>& action) {
    testing::LogCapture log_capture;
    action();
    service.finish_requests(120'000);
    const std::string output = log_capture.text();
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
        EXPECT_EQ(line.find(API_KEY), std::string::npos) << "the API key reached standard output: " << line;
    }
    return lines;
}

std::string base64_decode(const std::string& text) {
    std::string bytes(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    EXPECT_GE(n, 0) << "not base64";
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    bytes.resize(static_cast<std::size_t>(std::max(n, 0)) - padding);
    return bytes;
}

// "WIDTH HEIGHT" of a JPEG, read by ImageMagick.
std::string jpeg_size(const TempDir& dir, const std::string& jpeg) {
    const std::string path = dir.file("picture.jpg");
    std::ofstream(path, std::ios::binary) << jpeg;
    int status = -1;
    const std::string size = testing::run_command("identify -format '%m %w %h' '" + path + "'", &status);
    EXPECT_EQ(status, 0);
    return size;
}

// A picture with some structure, so that its JPEG is not trivial.
Frame gradient(int rows, int cols) {
    Frame picture(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            picture.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 5), static_cast<uchar>(y), 90);
        }
    }
    return picture;
}

class ItemRequests : public ::testing::Test {
protected:
    TempDir dir;
    Certificate trusted = testing::make_certificate(dir, "trusted");
    Certificate untrusted = testing::make_certificate(dir, "untrusted");
    HttpsServer server{trusted};
    // Short limits, so that the silent-server cases end quickly.
    RequestOptions options{1000, 2000, trusted.cert_file};

    ItemServiceClient manager_for(const std::string& url) { return ItemServiceClient(url, API_KEY, options); }

    static void expect_request(const RecordedRequest& request, const std::string& target, const std::string& body) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, target);
        EXPECT_EQ(request.header_values("Content-Type"), std::vector<std::string>{"application/json"});
        EXPECT_EQ(request.header_values("Authorization"), std::vector<std::string>{"Bearer " + API_KEY});
        EXPECT_EQ(request.body, body);
    }
};

TEST_F(ItemRequests, ItemRequestWithoutPicturesIsSentByteForByte) {
    server.reply_with(200, "{\"id\": 17}");
    ItemServiceClient service = manager_for(server.url());
    const auto lines = output_lines(service, [&] { service.post_item(HEAD, std::nullopt, std::nullopt); });

    ASSERT_EQ(server.requests().size(), 1U);
    expect_request(server.requests()[0], "/d2r/item",
                   R"({ "container": "character", "slot": "head", "item_jpg": "", "description_jpg": "" })");
    EXPECT_EQ(lines, std::vector<std::string>{"post_item character head {\"id\": 17}"});
}

// The bodies byte for byte for names that need escaping. Plain and non-ASCII names go as string
// concatenation sent them; quotes, backslashes and control bytes, which it sent raw (not JSON),
// are escaped, and bytes that are not UTF-8 become U+FFFD rather than failing the request.
TEST_F(ItemRequests, BodiesEscapeAwkwardNamesByteForByte) {
    struct Case {
        std::string name;
        std::string text;  // the name as it appears between the quotes of the body
    };
    const Case cases[] = {
        {"head", "head"},
        {"say \"hi\"", R"(say \"hi\")"},
        {R"(back\slash)", R"(back\\slash)"},
        {"tab\tnew\nline\x01", R"(tab\tnew\nline\u0001)"},
        {"\xC3\xA9p\xC3\xA9\xC3\xA9 \xE2\x9C\x93", "\xC3\xA9p\xC3\xA9\xC3\xA9 \xE2\x9C\x93"},
        {"bad\xFFutf8", "bad\xEF\xBF\xBDutf8"},
    };
    ItemServiceClient service = manager_for(server.url());
    for (const Case& c : cases) {
        // Two at a time: a full queue drops its oldest request.
        output_lines(service, [&] {
            service.post_item({"character", c.name}, std::nullopt, std::nullopt);
            service.post_remove_items({{c.name, "belt"}, {"character", c.name}});
        });
    }
    ASSERT_EQ(server.requests().size(), 2 * std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        expect_request(server.requests()[2 * i], "/d2r/item",
                       R"({ "container": "character", "slot": ")" + c.text +
                           R"(", "item_jpg": "", "description_jpg": "" })");
        // The two pairs in set order, by their first names.
        const std::string named = "[\"" + c.text + "\", \"belt\"]";
        const std::string character = "[\"character\", \"" + c.text + "\"]";
        expect_request(server.requests()[2 * i + 1], "/d2r/remove-items",
                       "[" + (c.name < "character" ? named + "," + character : character + "," + named) + "]");
    }
}

TEST_F(ItemRequests, ItemRequestCarriesBothPicturesScaledToAtMost480Rows) {
    const Frame item = gradient(481, 50);
    const Frame description = gradient(480, 100);
    ItemServiceClient service = manager_for(server.url());
    const auto lines = output_lines(service, [&] { service.post_item({"character", "gloves"}, item, description); });

    ASSERT_EQ(server.requests().size(), 1U);
    // The body's text around the two pictures, byte for byte; the pictures as a decoder reads them.
    const std::string body = server.requests()[0].body;
    const std::string opening = R"({ "container": "character", "slot": "gloves", "item_jpg": ")";
    const std::string between = R"(", "description_jpg": ")";
    const std::string closing = R"(" })";
    ASSERT_TRUE(body.starts_with(opening) && body.ends_with(closing)) << body.substr(0, 100);
    const std::size_t split = body.find(between, opening.size());
    ASSERT_NE(split, std::string::npos) << body.substr(0, 100);
    const std::string item_b64 = body.substr(opening.size(), split - opening.size());
    const std::size_t description_at = split + between.size();
    const std::string description_b64 = body.substr(description_at, body.size() - closing.size() - description_at);
    expect_request(server.requests()[0], "/d2r/item", opening + item_b64 + between + description_b64 + closing);
    const std::string BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    EXPECT_EQ(item_b64.find_first_not_of(BASE64), std::string::npos) << "one line of the standard alphabet";
    EXPECT_EQ(description_b64.find_first_not_of(BASE64), std::string::npos);
    EXPECT_EQ(jpeg_size(dir, base64_decode(item_b64)), "JPEG 49 480");
    EXPECT_EQ(jpeg_size(dir, base64_decode(description_b64)), "JPEG 100 480");
    EXPECT_EQ(lines, std::vector<std::string>{"post_item character gloves {\"ok\": true}"});
}

TEST_F(ItemRequests, RemovalRequestListsTheSlotsInSetOrder) {
    ItemServiceClient service = manager_for(server.url());
    const SlotKeySet three{{"character", "head"}, {"character", "belt"}, {"character", "ring_left"}};
    const auto lines = output_lines(service, [&] {
        service.post_remove_items({{"character", "gloves"}});
        service.post_remove_items(three);
    });

    ASSERT_EQ(server.requests().size(), 2U);
    expect_request(server.requests()[0], "/d2r/remove-items", R"([["character", "gloves"]])");
    expect_request(server.requests()[1], "/d2r/remove-items",
                   R"([["character", "belt"],["character", "head"],["character", "ring_left"]])");
    EXPECT_EQ(lines,
              (std::vector<std::string>{"post_remove_items {\"ok\": true}", "post_remove_items {\"ok\": true}"}));
}

// A base URL copied with a trailing slash, or with a path of its own, gets exactly one slash
// before the request's path; the rest of it is kept as given.
TEST_F(ItemRequests, BaseUrlAndPathJoinWithExactlyOneSlash) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "/d2r/item"},         {"/", "/d2r/item"},         {"//", "/d2r/item"},
        {"/api", "/api/d2r/item"}, {"/api/", "/api/d2r/item"},
    };
    for (const auto& [suffix, target] : cases) {
        SCOPED_TRACE("base URL ending in \"" + suffix + "\"");
        const std::size_t before = server.requests().size();
        ItemServiceClient service = manager_for(server.url() + suffix);
        output_lines(service, [&] {
            service.post_item(HEAD, std::nullopt, std::nullopt);
            service.post_remove_items({HEAD});
        });
        ASSERT_EQ(server.requests().size(), before + 2);
        EXPECT_EQ(server.requests()[before].target, target);
        EXPECT_EQ(server.requests()[before + 1].target, target.substr(0, target.size() - 5) + "/remove-items");
    }
    EXPECT_EQ(service_url("https://items.example/v1?x=1", "/d2r/item"), "https://items.example/v1?x=1/d2r/item")
        << "no other byte of the base URL changes";
}

TEST_F(ItemRequests, ReplyIsLoggedOnOneLineWithTheKeyMasked) {
    server.reply_with(200, "{\"echo\": \"Bearer " + API_KEY + "\",\r\n \"n\": 1}");
    ItemServiceClient service = manager_for(server.url());
    const auto lines = output_lines(service, [&] { service.post_remove_items({HEAD}); });
    EXPECT_EQ(lines, std::vector<std::string>{"post_remove_items {\"echo\": \"Bearer ***\",\\r\\n \"n\": 1}"});
}

// Whatever the key and whatever the reply, the line written never holds the key and stays one
// line; every occurrence is masked, overlapping ones too.
TEST(MaskedLine, NeverHoldsTheKey) {
    struct Case {
        std::string key;
        std::string line;
        std::string masked;  // empty: only checked for the key
    };
    const std::vector<Case> cases = {
        {API_KEY, "a " + API_KEY + " b " + API_KEY, "a *** b ***"},
        {API_KEY, API_KEY + API_KEY, "***"},
        {"aa", "xaaay", "x***y"},
        {"k\nk", "k\nk|k\\nk", "***|***"},
        {"\\x01",
         "a\x01"
         "b",
         "a***b"},
        // A key of control bytes is masked as the line spells it out too.
        {std::string(1, '\0'), "a\\x00\\x00 " + std::string(1, '\0') + "b", "a*** ***b"},
        // Found by the masked reply fuzzer: the mask was made of the key, or spelled it with
        // what stood beside it.
        {"*", "*", ""},
        {"**", std::string(70, '*') + "[1k2! \\x01", ""},
        {"*a", "x*aa", ""},
        {"a*", "aa*", ""},
        {"*#", "**##", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.key) + " in " + ::testing::PrintToString(c.line));
        const std::string masked = masked_line(c.line, c.key);
        EXPECT_EQ(masked.find(c.key), std::string::npos) << masked;
        EXPECT_EQ(masked.find_first_of("\r\n"), std::string::npos) << masked;
        if (!c.masked.empty()) {
            EXPECT_EQ(masked, c.masked);
        }
    }
}

TEST_F(ItemRequests, EachFailureGivesOneLineWithinTheLimitAndNoRetry) {
    struct Case {
        std::string name;
        std::function<void(HttpsServer&)> break_server;  // empty: nothing listens
        std::string in_message;
        long at_least_ms;  // a silent server is given up on at the configured limit
    };
    const std::vector<Case> cases{
        {"untrusted certificate", [&](HttpsServer& s) { s.use_certificate(untrusted); }, "certificate", 0},
        {"status 500", [](HttpsServer& s) { s.reply_with(500, "{\"error\": \"down\"}"); }, "500: {\"error\": \"down\"}",
         0},
        {"silent after the request",
         [](HttpsServer& s) { s.set_behaviour(HttpsServer::Behaviour::hang_after_request); }, "timed out",
         options.total_timeout_ms},
        {"silent before the handshake",
         [](HttpsServer& s) { s.set_behaviour(HttpsServer::Behaviour::hang_before_handshake); }, "timeout",
         options.connect_timeout_ms},
        {"connection refused", nullptr, "onnect", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpsServer failing(trusted);
        RefusingPort refusing;
        const std::string url = c.break_server ? failing.url() : "https://127.0.0.1:" + std::to_string(refusing.port());
        if (c.break_server) {
            c.break_server(failing);
        }
        ItemServiceClient service = manager_for(url);

        const auto start = std::chrono::steady_clock::now();
        const auto lines = output_lines(service, [&] { service.post_remove_items({HEAD}); });
        const auto elapsed = std::chrono::steady_clock::now() - start;

        ASSERT_EQ(lines.size(), 1U);
        EXPECT_TRUE(lines[0].starts_with("post_remove_items failed: ")) << lines[0];
        EXPECT_NE(lines[0].find(c.in_message), std::string::npos) << lines[0];
        EXPECT_LT(elapsed, std::chrono::milliseconds(options.total_timeout_ms + 3000));
        EXPECT_GE(elapsed, std::chrono::milliseconds(c.at_least_ms - 50));

        // The next request goes out normally; had the failed one been retried, the server
        // would have seen more than one connection before it.
        if (c.break_server) {
            failing.use_certificate(trusted);
            failing.reply_with(200, "{\"ok\": 2}");
            failing.set_behaviour(HttpsServer::Behaviour::reply);
        }
        HttpsServer& next = c.break_server ? failing : server;
        ItemServiceClient next_manager = manager_for(next.url());
        const int connections_before = next.connections();
        const std::size_t requests_before = next.requests().size();
        EXPECT_EQ(output_lines(next_manager, [&] { next_manager.post_remove_items({HEAD}); }).size(), 1U);
        EXPECT_EQ(next.connections(), connections_before + 1);
        ASSERT_EQ(next.requests().size(), requests_before + 1);
        expect_request(next.requests().back(), "/d2r/remove-items", R"([["character", "head"]])");
        if (c.break_server) {
            EXPECT_EQ(connections_before, 1);
        }
    }
}

// Settings gives the client a new service and key while it runs: later requests go there with
// the new key (masked in its lines), and only there.
TEST_F(ItemRequests, ANewTargetTakesTheRequestsQueuedAfterIt) {
    const std::string new_key = "second-key-0123456789";
    HttpsServer other(trusted);
    other.reply_with(200, "{\"echo\": \"" + new_key + "\"}");
    ItemServiceClient service = manager_for(server.url());
    const auto lines = output_lines(service, [&] {
        service.post_remove_items({HEAD});  // perhaps still queued: it goes where it was queued for
        service.set_target(other.url() + "/", new_key);
        service.post_remove_items({HEAD});
    });
    ASSERT_EQ(server.requests().size(), 1U);
    ASSERT_EQ(other.requests().size(), 1U);
    EXPECT_EQ(other.requests()[0].target, "/d2r/remove-items");
    EXPECT_EQ(other.requests()[0].header_values("Authorization"), std::vector<std::string>{"Bearer " + new_key});
    EXPECT_EQ(lines,
              (std::vector<std::string>{"post_remove_items {\"ok\": true}", "post_remove_items {\"echo\": \"***\"}"}));
}

TEST_F(ItemRequests, PictureWithoutPixelsFailsBeforeAnythingIsSent) {
    ItemServiceClient service = manager_for(server.url());
    const Frame no_columns = get_image_rect(gradient(20, 20), Rect{5, 0, 5, 20});
    const auto lines = output_lines(service, [&] {
        service.post_item(HEAD, no_columns, std::nullopt);
        service.post_item(HEAD, std::nullopt, std::nullopt);
    });
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_TRUE(lines[0].starts_with("post_item failed: ")) << lines[0];
    EXPECT_EQ(lines[1], "post_item character head {\"ok\": true}");
    EXPECT_EQ(server.connections(), 1);
    ASSERT_EQ(server.requests().size(), 1U);
    EXPECT_EQ(server.requests()[0].body,
              R"({ "container": "character", "slot": "head", "item_jpg": "", "description_jpg": "" })");
}

// Requests wait on their own queue, never on the caller: with the service hung, ten requests are
// queued at once, the oldest waiting one gives way with one line, and closing abandons the rest.
TEST_F(ItemRequests, AHungServiceHoldsUpOnlyTheQueueWhichDropsItsOldestAndIsAbandonedAtClosing) {
    server.set_behaviour(HttpsServer::Behaviour::hang_after_request);
    ItemServiceClient service(server.url(), API_KEY, RequestOptions{1000, 60000, trusted.cert_file});
    testing::LogCapture log_capture2;
    service.post_item(HEAD, gradient(30, 30), gradient(40, 60));
    ASSERT_TRUE(testing::wait_until([&] { return server.requests().size() == 1; }));  // under way, hung
    for (int i = 0; i < 9; ++i) service.post_remove_items({HEAD});

    const auto closing = std::chrono::steady_clock::now();
    service.finish_requests(300);
    const auto closed_after = std::chrono::steady_clock::now() - closing;
    std::vector<std::string> lines;
    std::istringstream stream(log_capture2.text());
    for (std::string line; std::getline(stream, line);) lines.push_back(line);

    const std::string busy = "post_remove_items dropped: the item service is slow and 8 newer requests are waiting";
    const std::string closing_drop = "post_remove_items dropped: the program is closing";
    std::vector<std::string> expected{busy, "post_item failed: abandoned: the program is closing"};
    expected.insert(expected.end(), 8, closing_drop);
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    EXPECT_GE(closed_after, std::chrono::milliseconds(300)) << "the request under way had its grace";
    EXPECT_LT(closed_after, std::chrono::seconds(5)) << "and not the service's 60 s";
    EXPECT_EQ(server.requests().size(), 1u);
    expect_request(server.requests()[0], "/d2r/item",
                   "{ \"container\": \"character\", \"slot\": \"head\", \"item_jpg\": \"" +
                       get_jpg_b64_buffer(gradient(30, 30), 480) + "\", \"description_jpg\": \"" +
                       get_jpg_b64_buffer(gradient(40, 60), 480) + "\" }");
}

TEST_F(ItemRequests, BaseUrlThatIsNoUrlGivesOneLine) {
    ItemServiceClient service("not a url", API_KEY, options);
    const auto lines = output_lines(service, [&] { service.post_remove_items({HEAD}); });
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_TRUE(lines[0].starts_with("post_remove_items failed: ")) << lines[0];
}

}  // namespace
}  // namespace vantor
