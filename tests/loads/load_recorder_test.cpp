// The load recorder on its own thread: the one consumer of the loading changes, writing the
// event lines and the load log with no window around.
#include "vantor_igt/loads/load_recorder.h"

#include "support/desktop.h"
#include "support/frames.h"
#include "support/log_capture.h"
#include "support/threadless_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace vantor {
namespace {

using testing::TempDir;
using testing::wait_until;

// A link whose progress the test sets while the recorder's thread reads it.
struct SteppedLink final : testing::ThreadlessLink {
    void set_loading(bool, std::uint64_t) override {}
    bool connected() const override { return true; }
    std::string name() const override { return "stepped:"; }
    std::uint64_t handled_through() const override { return handled.load(); }
    bool delivered(std::uint64_t seq) const override { return seq <= delivered_through.load(); }
    std::atomic<std::uint64_t> handled{0};
    std::atomic<std::uint64_t> delivered_through{0};
};

LoadingChange change(std::uint64_t seq, double at_s) { return LoadingChange{seq, seq % 2 == 1, at_s}; }

std::vector<std::string> csv_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string event_line(bool loading) {
    return std::string("{\"event\": \"is_loading_change\", \"value\": ") + (loading ? "true" : "false") + "}";
}

// Nobody drains, settles or refreshes: the recorder alone writes each change as it comes and
// each load once the link has dealt with its end.
TEST(LoadRecorderThreads, WritesEveryChangeAndEachLoadOnceTheLinkHasDealtWithIt) {
    TempDir dir;
    testing::LogCapture out;
    LoadingChangeQueue changes;
    const auto link = std::make_shared<SteppedLink>();
    const TimerLinkSet links({link});
    LoadRecorder recorder(changes, dir.file("loads.csv"), links);
    changes.put(change(1, 10.0));
    changes.put(change(2, 11.5));
    ASSERT_TRUE(wait_until([&] { return out.lines().size() == 2; }));
    EXPECT_EQ(out.lines(), (std::vector<std::string>{event_line(true), event_line(false)}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("loads.csv"))) << "the link has not dealt with the end yet";
    EXPECT_EQ(recorder.summary()->count, 0);

    link->delivered_through = 2;
    link->handled = 2;
    ASSERT_TRUE(wait_until([&] { return recorder.summary()->count == 1; }));
    const auto lines = csv_lines(dir.file("loads.csv"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "start,duration_s,timer");
    EXPECT_EQ(lines[1].substr(lines[1].find(',')), ",1.500,paused");
    EXPECT_DOUBLE_EQ(recorder.summary()->removed_s, 1.5);
    recorder.finish();
}

// At shutdown the links have stopped: the changes still queued are written, and a load whose
// end no link dealt with counts as not delivered.
TEST(LoadRecorderThreads, FinishWritesWhatIsQueuedAndSettlesEveryLoad) {
    TempDir dir;
    testing::LogCapture out;
    LoadingChangeQueue changes;
    const auto link = std::make_shared<SteppedLink>();
    link->delivered_through = 2;
    link->handled = 2;
    const TimerLinkSet links({link});
    std::vector<std::string> csv;
    {
        LoadRecorder recorder(changes, dir.file("loads.csv"), links);
        for (std::uint64_t seq = 1; seq <= 4; ++seq) changes.put(change(seq, 2.0 * static_cast<double>(seq)));
        recorder.finish();
        EXPECT_EQ(recorder.summary()->count, 2);
        csv = csv_lines(dir.file("loads.csv"));
        recorder.finish();  // a second finish, and the destructor's, change nothing
    }
    EXPECT_EQ(out.lines().size(), 4u);
    ASSERT_EQ(csv.size(), 3u);
    EXPECT_EQ(csv[1].substr(csv[1].find(',')), ",2.000,paused");
    EXPECT_EQ(csv[2].substr(csv[2].find(',')), ",2.000,not connected");
    EXPECT_EQ(csv_lines(dir.file("loads.csv")), csv);
}

}  // namespace
}  // namespace vantor
