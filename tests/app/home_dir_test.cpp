// Where the program keeps its files: the choice between the working directory and the user's
// configuration directory, and entering the directory chosen, on real folders.
#include "vantor_igt/app/home_dir.h"
#include "support/frames.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace vantor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(ChooseHome, TakesTheWorkingDirectoryUnlessTheInstalledProgramHasNoSettingsThere) {
    struct Case {
        const char* what;
        HomeFacts facts;
        HomeChoice expected;
    };
    const std::string no_folder = "Neither XDG_CONFIG_HOME nor HOME is set: vantor has no folder for its files";
    const std::vector<Case> cases = {
        {"tools/run: a build's program", {false, "/src/vantor/build/plain/vantor", "", "/home/r"}, {}},
        {"a build's program, settings beside it", {true, "/src/vantor/build/plain/vantor", "", "/home/r"}, {}},
        {"installed, started in a folder with settings", {true, "/usr/bin/vantor", "/home/r/cfg", "/home/r"}, {}},
        {"installed, from the menu", {false, "/usr/bin/vantor", "", "/home/r"}, {"/home/r/.config/vantor", ""}},
        {"installed, XDG_CONFIG_HOME set",
         {false, "/usr/bin/vantor", "/home/r/cfg", "/home/r"},
         {"/home/r/cfg/vantor", ""}},
        {"installed, XDG_CONFIG_HOME relative",
         {false, "/usr/bin/vantor", "cfg", "/home/r"},
         {"/home/r/.config/vantor", ""}},
        {"installed, XDG_CONFIG_HOME alone", {false, "/usr/bin/vantor", "/cfg", ""}, {"/cfg/vantor", ""}},
        {"installed, no HOME", {false, "/usr/bin/vantor", "", ""}, {"", no_folder}},
        {"installed, no HOME, relative XDG_CONFIG_HOME", {false, "/usr/bin/vantor", "cfg", ""}, {"", no_folder}},
        {"installed elsewhere by hand", {false, "/usr/local/bin/vantor", "", "/home/r"}, {}},
        {"a folder below /usr/bin", {false, "/usr/bin/vantor-old/vantor", "", "/home/r"}, {}},
        {"executable unknown (Windows)", {false, "", "", "C:/Users/r"}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_home(c.facts), c.expected) << c.what;
    }
}

class EnterHome : public ::testing::Test {
protected:
    void SetUp() override { started_in_ = fs::current_path(); }
    void TearDown() override { fs::current_path(started_in_); }

    static unsigned mode(const fs::path& path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777U;
    }

    fs::path started_in_;
    TempDir dir_;
};

TEST_F(EnterHome, MakesEachMissingFolderPrivateAndMovesIntoIt) {
    fs::create_directory(dir_.path() / "home");
    fs::permissions(dir_.path() / "home", fs::perms(0755), fs::perm_options::replace);
    const fs::path home = dir_.path() / "home" / ".config" / "vantor";
    ASSERT_EQ(enter_home(home), std::nullopt);
    EXPECT_EQ(fs::current_path(), home);
    EXPECT_EQ(mode(home), 0700U);
    EXPECT_EQ(mode(home.parent_path()), 0700U);
    EXPECT_EQ(mode(dir_.path() / "home"), 0755U) << "a folder that was there keeps its mode";

    // A second start finds it as it was left, a mode the user chose included.
    fs::current_path(started_in_);
    fs::permissions(home, fs::perms(0750), fs::perm_options::replace);
    ASSERT_EQ(enter_home(home), std::nullopt);
    EXPECT_EQ(fs::current_path(), home);
    EXPECT_EQ(mode(home), 0750U);
}

TEST_F(EnterHome, SaysInOneLineWhyItCannot) {
    std::ofstream(dir_.file("file")) << "in the way\n";
    for (const fs::path& home : {dir_.path() / "file", dir_.path() / "file" / "vantor"}) {
        const auto problem = enter_home(home);
        ASSERT_TRUE(problem.has_value()) << home;
        EXPECT_TRUE(problem->starts_with("Cannot use " + home.string() + " for vantor's files: ")) << *problem;
        EXPECT_EQ(problem->find('\n'), std::string::npos) << *problem;
        EXPECT_EQ(fs::current_path(), started_in_);
    }
}

}  // namespace
}  // namespace vantor
