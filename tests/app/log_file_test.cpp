// vantor.log: every line as printed, appended across runs, started anew past its limit with the
// previous file kept, and whole lines from several threads.
#include "vantor_igt/app/log_file.h"

#include "support/frames.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vantor {
namespace {

using testing::TempDir;

// Reads what is on disk at that moment. Binary mode leaves a '\r' in the text, where a comparison
// would show it, and a file that cannot be opened gives an empty list.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(LogFile, AppendsAcrossRunsAndStartsAnewPastItsLimitKeepingThePreviousOne) {
    TempDir dir;
    const std::filesystem::path path = dir.file("vantor.log");
    {
        LogFile log(path, 40);
        log.write("first run, line 1");  // 18 bytes with its line end
        EXPECT_EQ(lines_of(path), (std::vector<std::string>{"first run, line 1"})) << "flushed at once";
    }
    // The new object must count the 18 bytes left by the first run. Counting from zero, it would
    // see 36 bytes after its second line and would not start anew there.
    LogFile log(path, 40);
    log.write("second run line 1");  // 36 bytes in all: still under the limit
    log.write("second run line 2");  // would pass it: the file starts anew
    log.write("3");
    EXPECT_EQ(lines_of(dir.file("vantor.log.1")), (std::vector<std::string>{"first run, line 1", "second run line 1"}));
    EXPECT_EQ(lines_of(path), (std::vector<std::string>{"second run line 2", "3"}));
    // Each of these is 26 bytes with its line end. The file holds 20, so the first makes 46 and
    // starts it anew; the second and third each make 52 and do so again.
    for (int i = 0; i < 3; ++i) log.write("again and again and again");
    EXPECT_EQ(lines_of(dir.file("vantor.log.1")), (std::vector<std::string>{"again and again and again"}))
        << "one previous file is kept, the older one replaced";
    EXPECT_EQ(lines_of(path), (std::vector<std::string>{"again and again and again"}));
}

TEST(LogFile, LinesFromSeveralThreadsArriveWhole) {
    TempDir dir;
    const std::filesystem::path path = dir.file("vantor.log");
    LogFile log(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 200; ++i) log.write("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    for (auto& thread : threads) thread.join();
    const auto lines = lines_of(path);
    ASSERT_EQ(lines.size(), 800u);
    // Every thread and index pair gives a different text, so 800 distinct lines also rule out one
    // line standing twice in place of another.
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), 800u);
}

TEST(LogFile, AnUnwritablePlaceIsOneLineOnStandardError) {
    TempDir dir;
    LogFile log(dir.file("missing/vantor.log"));
    ::testing::internal::CaptureStderr();
    // The log was built before the capture of standard error began, so the expected line comes
    // from a write, and the second failed write must add nothing.
    log.write("a");
    log.write("b");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Cannot write the log file " + dir.file("missing/vantor.log") + "; the lines go on without it\n");
}

}  // namespace
}  // namespace vantor
