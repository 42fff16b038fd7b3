// The program as `cmake --install` lays it out under a prefix, run by a user who cannot
// write beside it: the log goes to that user's state folder, the window module is found.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/e2e/Fixtures.h"
#include "tests/e2e/InstalledTree.h"
#include "tests/support/ScriptServer.h"

namespace {

class Installed : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        prefix_ = new TempDir;
        const RunResult install = RunProgram(
            {DAILY_UPLOAD_CMAKE, "--install", DAILY_UPLOAD_BUILD_DIR, "--prefix", prefix_->path()});
        ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
        OpenToEveryone(prefix_->path());
    }
    static void TearDownTestSuite() {
        delete prefix_;
        prefix_ = nullptr;
    }
    static std::string At(const std::string& path) { return prefix_->path() + "/" + path; }

    static TempDir* prefix_;
};

TempDir* Installed::prefix_ = nullptr;

TEST_F(Installed, LaysOutTheProgramItsModuleManualDesktopEntryAndExamples) {
    for (const char* path :
         {"bin/daily-upload", "lib/daily-upload/installed", "share/man/man1/daily-upload.1.gz",
          "share/doc/daily-upload/examples/daily-upload.service",
          "share/doc/daily-upload/examples/daily-upload.timer",
          "share/doc/daily-upload/examples/crontab"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(At(path))) << path;
    }
#ifdef DAILY_UPLOAD_HAS_WINDOW
    for (const char* path :
         {"lib/daily-upload/daily-upload-window.so", "share/applications/daily-upload.desktop",
          "share/icons/hicolor/scalable/apps/daily-upload.svg"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(At(path))) << path;
    }
#endif
    EXPECT_EQ(Entries(At("bin")), std::vector<std::string>{"daily-upload"});
}

TEST_F(Installed, RunByAPlainUserKeepsItsLogInTheStateFolderAndNothingBesideItself) {
    Receiver receiver("demo", "pw");
    DailyFiles files;
    OpenToEveryone(files.dir.path());
    UnprivilegedHome home;
    const std::vector<std::string> before = Entries(At("bin"));

    const RunResult run = RunUnprivileged({At("bin/daily-upload"), "-a", receiver.Url(), "-u",
                                           "demo", "-p", "pw", "-d", files.dir.path()},
                                          home);

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(ReadFile(home.StateLog()).starts_with("OK\r\n")) << ReadFile(home.StateLog());
    EXPECT_EQ(ReadFile(receiver.saved().path() + "/stock"), files.stockBytes);
    EXPECT_EQ(Entries(At("bin")), before);
    EXPECT_FALSE(std::filesystem::exists(At("lib/daily-upload/daily-upload.log")));
    struct stat folder {};
    ASSERT_EQ(::stat((home.path() + "/.local/state/daily-upload").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);  // the replies are the user's own
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        EXPECT_EQ(folder.st_uid, nobody->pw_uid);  // it did run as nobody
    }
}

TEST_F(Installed, HelpShowsTheLogInTheStateFolder) {
    UnprivilegedHome home;

    const RunResult run = RunUnprivileged({At("bin/daily-upload"), "--help"}, home);

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("\nReply log: " + home.StateLog() + "\n"), std::string::npos) << run.out;
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/.local"));  // help creates nothing
}

TEST_F(Installed, ACopyOfTheProgramElsewhereKeepsItsLogBesideItself) {
    ScriptServer server(Script::Answer("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK"));
    DailyFiles files;
    TempDir elsewhere;
    const std::string copy = elsewhere.path() + "/daily-upload";
    std::filesystem::copy_file(At("bin/daily-upload"), copy);
    ::chmod(copy.c_str(), 0755);

    const RunResult run = RunProgram({copy, "-a", server.Address("/upload"), "-sf", files.stock,
                                      "-df", files.delivery, "-of", files.openOrders},
                                     {"DAILY_UPLOAD_LOG=", "HOME=" + elsewhere.path()});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(elsewhere.path() + "/daily-upload.log"), "OK");
    EXPECT_FALSE(std::filesystem::exists(elsewhere.path() + "/.local"));
}

#ifdef DAILY_UPLOAD_HAS_WINDOW
TEST_F(Installed, FindsItsWindowModuleUnderLib) {
    UnprivilegedHome home;
    EXPECT_TRUE(ShowsTheWindowFrom(At("bin/daily-upload"),
                                   At("lib/daily-upload/daily-upload-window.so"), home));
}
#endif

}  // namespace
