// The .deb as a user gets it (VANTOR_LINUX_PACKAGE, made by tools/package-linux): installed with
// apt, the programs run from /usr/bin, the installed program started as the desktop's menu
// starts it keeps its files in the user's configuration directory, lintian finds no error, and
// removing the package takes the programs away. The package is installed once for the whole
// program and removed at its end; ctest's cleanup step removes it should this program die.
#include "support/desktop.h"
#include "support/frames.h"
#include "support/game_window.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using testing::Program;
using testing::TempDir;
using testing::wait_until;

namespace fs = std::filesystem;

const std::string PACKAGE = VANTOR_LINUX_PACKAGE;
const std::string EVENT_TRUE = "{\"event\": \"is_loading_change\", \"value\": true}";
// apt waits this long for another install on the machine to let go of dpkg's lock.
const std::string APT = "DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q ";
// Removes the package when it is installed (apt refuses to remove a package it has never seen).
const std::string REMOVE =
    "if dpkg-query -W -f='${db:Status-Status}' vantor 2>/dev/null | grep -qv '^not-installed$'; "
    "then " +
    APT + "remove vantor; fi";
// What the package installs, besides the documentation.
const std::vector<std::string> INSTALLED = {
    "/usr/bin/vantor",
    "/usr/bin/vantor-inspect",
    "/usr/share/applications/vantor.desktop",
    "/usr/share/icons/hicolor/scalable/apps/vantor.svg",
    "/usr/share/icons/hicolor/48x48/apps/vantor.png",
    "/usr/share/icons/hicolor/256x256/apps/vantor.png",
    "/usr/share/man/man1/vantor.1.gz",
    "/usr/share/man/man1/vantor-inspect.1.gz",
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned mode(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777U;
}

std::string run(const std::string& command, int& status) { return testing::run_command(command + " 2>&1", &status); }

// Installs the package before the first test and removes it after the last, checking that the
// removal takes every file it installed.
class InstalledPackage : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(PACKAGE)) << PACKAGE << ": no package (tools/package-linux makes it)";
        int status = -1;
        // A package left by an earlier run, of this version or another, goes first: what is
        // tested is this one.
        const std::string removed = run(REMOVE, status);
        ASSERT_EQ(status, 0) << removed;
        const std::string installed = run(APT + "install --no-install-recommends '" + PACKAGE + "'", status);
        ASSERT_EQ(status, 0) << installed;
    }
    void TearDown() override {
        int status = -1;
        const std::string removed = run(REMOVE, status);
        EXPECT_EQ(status, 0) << removed;
        for (const auto& path : INSTALLED) EXPECT_FALSE(fs::exists(path)) << path << " is left after the removal";
    }
};

class LinuxPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // As a desktop session without XDG_CONFIG_HOME starts it; one test sets its own.
        unsetenv("XDG_CONFIG_HOME");
    }

    std::map<std::string, std::string> environment(const std::string& display) const {
        auto environment = testing::desktop_environment(display);
        environment["HOME"] = home_.string();
        environment["VANTOR_FRAME_SOURCE"] = "replay";
        environment["VANTOR_TRACE_STATUS"] = "1";
        return environment;
    }

    // Runs the installed program in `working_dir` through one load, shown in the replay picture
    // of `files` (where the program keeps its files), and closes it with SIGTERM as the desktop
    // does at logout; its standard error is left in `said`.
    void run_a_load(const fs::path& working_dir, const fs::path& files, std::map<std::string, std::string> more = {}) {
        testing::Xvfb x;
        more.merge(environment(x.display()));
        Program vantor("/usr/bin/vantor", working_dir.string(), more);
        // The replay picture goes where the program reads it, once the folder is there.
        ASSERT_TRUE(wait_until([&] { return fs::is_directory(files); }, 30s)) << files << "\n" << vantor.err();
        const fs::path replay = files / "replay.png";
        testing::write_picture(testing::gameplay(), replay.string());
        ASSERT_TRUE(wait_until([&] { return vantor.err().find("D2R window: playing") != std::string::npos; }, 30s))
            << vantor.err();
        ASSERT_TRUE(testing::wait_for_window(x.display(), "Vantor IGT", 30s));
        icon_ = testing::run_command("xprop -display " + x.display() +
                                     " -len 1000000 -name 'Vantor IGT' _NET_WM_ICON 2>&1");
        testing::write_picture(testing::loading_screen(), replay.string());
        ASSERT_TRUE(vantor.wait_for_output(EVENT_TRUE, 30s)) << vantor.out();
        testing::write_picture(testing::gameplay(), replay.string());
        EXPECT_TRUE(wait_until([&] { return testing::count_of(read_text(files / "loads.csv"), "\n") == 2; }, 30s))
            << read_text(files / "loads.csv");
        vantor.signal(SIGTERM);
        EXPECT_EQ(vantor.wait(30s), 0) << vantor.err();
        said_ = vantor.err();
    }

    TempDir dir_;
    fs::path home_ = dir_.path() / "home";
    std::string said_;
    std::string icon_;
};

TEST_F(LinuxPackage, InstallsTheProgramsTheirDocumentationAndTheDesktopEntry) {
    for (const auto& path : INSTALLED) EXPECT_TRUE(fs::is_regular_file(path)) << path;
    int status = -1;
    const std::string help = run("/usr/bin/vantor-inspect --help", status);
    EXPECT_EQ(status, 0) << help;
    EXPECT_NE(help.find("retime"), std::string::npos) << help;
    // Every shared library the programs need came with the package's dependencies.
    const std::string libraries = run("ldd /usr/bin/vantor /usr/bin/vantor-inspect", status);
    EXPECT_EQ(libraries.find("not found"), std::string::npos) << libraries;
    const std::string entry = run("desktop-file-validate /usr/share/applications/vantor.desktop", status);
    EXPECT_EQ(status, 0) << entry;
    EXPECT_EQ(entry.find("error:"), std::string::npos) << entry;
    const std::string copyright = read_text("/usr/share/doc/vantor/copyright");
    EXPECT_NE(copyright.find("License: GPL-3+"), std::string::npos) << copyright;
    EXPECT_NE(copyright.find("/usr/share/common-licenses/GPL-3"), std::string::npos) << copyright;
    EXPECT_TRUE(fs::is_regular_file("/usr/share/doc/vantor/changelog.gz"));
}

// The paths dpkg may know a library by that ldd found: Debian's merged /usr makes /lib the same
// folder as /usr/lib, while dpkg knows each file by the path its package ships it at; and a
// library chosen by update-alternatives (BLAS, LAPACK) is known by the file the link ends at.
std::vector<std::string> package_paths(const std::string& library) {
    std::vector<std::string> paths = {library, library.starts_with("/usr/") ? library.substr(4) : "/usr" + library};
    std::error_code error;
    const fs::path target = fs::canonical(library, error);
    if (!error) paths.push_back(target.string());
    return paths;
}

// Every library the programs link has its notice where it is installed: the shared ones in the
// copyright file of the Debian package that brings them, the header-only ones compiled into the
// programs in Vantor's own.
TEST_F(LinuxPackage, EveryLinkedLibraryHasItsNotice) {
    int status = -1;
    const std::string libraries = run("ldd /usr/bin/vantor /usr/bin/vantor-inspect", status);
    ASSERT_EQ(status, 0) << libraries;
    std::set<std::string> linked;
    std::istringstream lines(libraries);
    for (std::string line; std::getline(lines, line);) {
        // "\tlibQt6Widgets.so.6 => /lib/x86_64-linux-gnu/libQt6Widgets.so.6 (0x...)", or the loader's
        // "\t/lib64/ld-linux-x86-64.so.2 (0x...)"; the vDSO has no file, and the lines without a tab
        // name the program whose libraries follow.
        if (!line.starts_with('\t')) continue;
        const auto arrow = line.find("=> ");
        const auto start = line.find('/', arrow == std::string::npos ? 0 : arrow);
        if (start == std::string::npos || line.find("linux-vdso") != std::string::npos) continue;
        linked.insert(line.substr(start, line.find(" (", start) - start));
    }
    // One dpkg -S for them all (it reads its whole database each time): "libqt6widgets6:amd64: /usr/lib/...".
    std::string query = "dpkg -S";
    for (const std::string& library : linked)
        for (const std::string& path : package_paths(library)) query += " '" + path + "'";
    std::map<std::string, std::string> owner;
    std::istringstream owners(testing::run_command(query + " 2>/dev/null"));
    for (std::string line; std::getline(owners, line);) {
        const auto colon = line.find(": /");
        if (colon != std::string::npos) owner[line.substr(colon + 2)] = line.substr(0, line.find_first_of(":,"));
    }
    std::set<std::string> packages;
    for (const std::string& library : linked) {
        std::string package;
        for (const std::string& path : package_paths(library))
            if (const auto found = owner.find(path); found != owner.end()) package = found->second;
        EXPECT_FALSE(package.empty()) << library << " belongs to no package";
        if (!package.empty()) packages.insert(package);
    }
    EXPECT_GT(packages.count("libqt6widgets6"), 0U) << "ldd named Qt";
    for (const std::string& package : packages) {
        const fs::path notice = "/usr/share/doc/" + package + "/copyright";
        EXPECT_NE(read_text(notice).find("Copyright"), std::string::npos) << notice << ": no notice";
    }
    const std::string own = read_text("/usr/share/doc/vantor/copyright");
    EXPECT_NE(own.find("Niels Lohmann"), std::string::npos) << "nlohmann/json is compiled in";
    EXPECT_NE(own.find("Boost Software License - Version 1.0"), std::string::npos) << "Asio and Beast are compiled in";
}

// Started from the menu: in the home directory, which holds no vantor.ini.
TEST_F(LinuxPackage, KeepsItsFilesInTheConfigurationDirectoryWhenStartedFromTheMenu) {
    fs::create_directories(home_);
    const fs::path files = home_ / ".config" / "vantor";
    run_a_load(home_, files);
    EXPECT_EQ(mode(files), 0700U);
    EXPECT_EQ(mode(home_ / ".config"), 0700U);
    EXPECT_TRUE(fs::is_regular_file(files / "loads.csv"));
    EXPECT_TRUE(read_text(files / "loads.csv").starts_with("start,duration_s,timer\n"));
    // The home directory is left as it was, but for the program's output that the test keeps
    // there (Program's .stdout and .stderr).
    std::set<std::string> in_home;
    for (const auto& entry : fs::directory_iterator(home_)) in_home.insert(entry.path().filename().string());
    EXPECT_EQ(in_home, (std::set<std::string>{".config", ".stdout", ".stderr"}));
    // The window carries Vantor's icon (main.cpp sets it), at the sizes built in.
    EXPECT_NE(icon_.find("Icon (16 x 16)"), std::string::npos) << icon_.substr(0, 200);
    EXPECT_NE(icon_.find("Icon (256 x 256)"), std::string::npos) << icon_.substr(0, 200);
}

TEST_F(LinuxPackage, FollowsXdgConfigHome) {
    fs::create_directories(home_);
    const fs::path files = dir_.path() / "config" / "vantor";
    run_a_load(home_, files, {{"XDG_CONFIG_HOME", (dir_.path() / "config").string()}});
    EXPECT_TRUE(fs::is_regular_file(files / "loads.csv"));
    EXPECT_FALSE(fs::exists(home_ / ".config"));
}

// A folder with its own vantor.ini keeps the files, as for a program built from the sources.
TEST_F(LinuxPackage, KeepsItsFilesInAWorkingDirectoryThatHoldsSettings) {
    fs::create_directories(home_);
    const fs::path folder = dir_.path() / "runs";
    fs::create_directories(folder);
    std::ofstream(folder / "vantor.ini") << "[livesplit]\nenabled = 0\n";
    run_a_load(folder, folder);
    EXPECT_TRUE(fs::is_regular_file(folder / "loads.csv"));
    EXPECT_NE(read_text(folder / "loads.csv").find(",off\n"), std::string::npos) << "the settings were read";
    EXPECT_FALSE(fs::exists(home_ / ".config"));
}

TEST_F(LinuxPackage, SaysInOneLineWhenItCannotMakeItsFolder) {
    // HOME is a file: nothing can be made below it, root or not.
    std::ofstream(home_) << "not a folder\n";
    Program vantor("/usr/bin/vantor", dir_.path().string(), environment(":0"));
    EXPECT_EQ(vantor.wait(30s), 1) << vantor.err();
    const std::string expected = "Cannot use " + (home_ / ".config" / "vantor").string() + " for vantor's files: ";
    EXPECT_TRUE(vantor.err().starts_with(expected)) << vantor.err();
    EXPECT_EQ(testing::count_of(vantor.err(), "\n"), 1) << vantor.err();
    EXPECT_EQ(vantor.out(), "");
}

TEST(LinuxPackageChecks, LintianFindsNoError) {
    int status = -1;
    const std::string report = run("lintian --info '" + PACKAGE + "'", status);
    std::printf("%s", report.c_str());
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) EXPECT_FALSE(line.starts_with("E: ")) << line;
    EXPECT_EQ(status, 0) << report;
}

}  // namespace
}  // namespace vantor

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new vantor::InstalledPackage);
    return RUN_ALL_TESTS();
}
