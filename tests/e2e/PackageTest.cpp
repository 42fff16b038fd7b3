// scripts/package and what it makes: the batch package without any Qt dependency, the
// window package depending on it, both unpacked into a scratch root and run from there;
// the desktop entry and the manual page checked by the tools that read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/e2e/Fixtures.h"
#include "tests/e2e/InstalledTree.h"

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

class Packages : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (const char* tool :
             {"dpkg-deb", "dpkg-shlibdeps", "file", "desktop-file-validate", "man", "apt-get"}) {
            if (!HasTool(tool)) {
                missing_ = std::string(tool) +
                           " is missing (scripts/setup test installs dpkg-dev, file, "
                           "desktop-file-utils and man-db)";
                return;
            }
        }
        out_ = new TempDir;
        const RunResult package =
            RunProgram({DAILY_UPLOAD_SOURCE_DIR "/scripts/package", out_->path()},
                       {"BUILD=" DAILY_UPLOAD_BUILD_DIR}, std::chrono::minutes(10));
        ASSERT_EQ(package.exitCode, 0) << package.out << package.err;
        for (const std::string& name : Entries(out_->path())) {
            if (name.starts_with("daily-upload_") && name.ends_with(".deb"))
                batch_ = out_->path() + "/" + name;
            if (name.starts_with("daily-upload-window_") && name.ends_with(".deb"))
                window_ = out_->path() + "/" + name;
        }
        root_ = new TempDir;
        for (const std::string& deb : {batch_, window_}) {
            if (deb.empty()) continue;
            const RunResult unpack = RunProgram({"/usr/bin/dpkg", "-x", deb, root_->path()});
            ASSERT_EQ(unpack.exitCode, 0) << unpack.err;
        }
        OpenToEveryone(root_->path());
    }
    static void TearDownTestSuite() {
        delete root_;
        delete out_;
        root_ = out_ = nullptr;
    }
    void SetUp() override {
        if (!missing_.empty()) GTEST_SKIP() << missing_;
        ASSERT_FALSE(batch_.empty()) << "no daily-upload_*.deb";
    }
    static std::string Field(const std::string& deb, const std::string& field) {
        return RunProgram({"/usr/bin/dpkg-deb", "-f", deb, field}).out;
    }
    static std::string Contents(const std::string& deb) {
        return RunProgram({"/usr/bin/dpkg-deb", "-c", deb}).out;
    }
    static std::string At(const std::string& path) { return root_->path() + "/" + path; }

    static std::string missing_;
    static TempDir* out_;
    static TempDir* root_;
    static std::string batch_, window_;
};

std::string Packages::missing_;
TempDir* Packages::out_ = nullptr;
TempDir* Packages::root_ = nullptr;
std::string Packages::batch_, Packages::window_;

TEST_F(Packages, TheBatchPackageHoldsTheProgramAndNeedsNoQt) {
    const std::string files = Contents(batch_);
    for (const char* path : {"./usr/bin/daily-upload", "./usr/lib/daily-upload/installed",
                             "./usr/share/man/man1/daily-upload.1.gz",
                             "./usr/share/doc/daily-upload/examples/daily-upload.service",
                             "./usr/share/doc/daily-upload/examples/daily-upload.timer"}) {
        EXPECT_NE(files.find(std::string(path) + "\n"), std::string::npos) << path << "\n" << files;
    }
    EXPECT_EQ(files.find("daily-upload-window.so"), std::string::npos);
    EXPECT_EQ(files.find(".desktop"), std::string::npos);

    EXPECT_EQ(Field(batch_, "Package"), "daily-upload\n");
    const std::string depends = Field(batch_, "Depends");
    EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;  // found by dpkg-shlibdeps
    EXPECT_NE(depends.find("libssl"), std::string::npos) << depends;
    EXPECT_EQ(Lower(depends).find("qt"), std::string::npos) << depends;
}

#ifdef DAILY_UPLOAD_HAS_WINDOW
TEST_F(Packages, TheWindowPackageHoldsTheModuleAndDependsOnTheBatchPackage) {
    ASSERT_FALSE(window_.empty()) << "no daily-upload-window_*.deb";
    const std::string files = Contents(window_);
    for (const char* path : {"./usr/lib/daily-upload/daily-upload-window.so",
                             "./usr/share/applications/daily-upload.desktop",
                             "./usr/share/icons/hicolor/scalable/apps/daily-upload.svg"}) {
        EXPECT_NE(files.find(std::string(path) + "\n"), std::string::npos) << path << "\n" << files;
    }
    EXPECT_EQ(files.find("./usr/bin/daily-upload"), std::string::npos);

    const std::string depends = Field(window_, "Depends");
    EXPECT_NE(depends.find("daily-upload (= " + Field(batch_, "Version").substr(0, 3)),
              std::string::npos)
        << depends;
    EXPECT_NE(depends.find("libqt6widgets6"), std::string::npos) << depends;
}

TEST_F(Packages, UnpackedTheProgramFindsItsWindow) {
    UnprivilegedHome home;
    EXPECT_TRUE(ShowsTheWindowFrom(At("usr/bin/daily-upload"),
                                   At("usr/lib/daily-upload/daily-upload-window.so"), home));
}

TEST_F(Packages, TheDesktopEntryIsValid) {
    const RunResult check = RunProgram(
        {"/usr/bin/desktop-file-validate", At("usr/share/applications/daily-upload.desktop")});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_EQ(check.out + check.err, "");
    EXPECT_NE(
        ReadFile(At("usr/share/applications/daily-upload.desktop")).find("\nExec=daily-upload\n"),
        std::string::npos);  // no file argument: arguments would mean batch mode
}
#endif

TEST_F(Packages, UnpackedTheProgramUploadsAsAPlainUserWithItsLogInTheStateFolder) {
    Receiver receiver("demo", "pw");
    DailyFiles files;
    OpenToEveryone(files.dir.path());
    UnprivilegedHome home;

    const RunResult run = RunUnprivileged({At("usr/bin/daily-upload"), "-a", receiver.Url(), "-u",
                                           "demo", "-p", "pw", "-d", files.dir.path()},
                                          home);

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(ReadFile(home.StateLog()).starts_with("OK\r\n"));
    EXPECT_EQ(Entries(At("usr/bin")), std::vector<std::string>{"daily-upload"});
}

TEST_F(Packages, InstallOnThisSystemWithTheirDependenciesMet) {
    std::vector<std::string> install{"/usr/bin/apt-get", "-s", "install", batch_};
    if (!window_.empty()) install.push_back(window_);

    const RunResult simulated = RunProgram(install);  // resolves, installs nothing

    EXPECT_EQ(simulated.exitCode, 0) << simulated.out << simulated.err;
    EXPECT_NE(simulated.out.find("\nInst daily-upload ("), std::string::npos) << simulated.out;
    if (!window_.empty()) {
        EXPECT_NE(simulated.out.find("\nInst daily-upload-window ("), std::string::npos);
    }
}

TEST_F(Packages, TheManualPageRendersWithoutWarnings) {
    const RunResult page =
        RunProgram({"/usr/bin/man", "--warnings", "-l", At("usr/share/man/man1/daily-upload.1.gz")},
                   {"MANPAGER=cat", "PAGER=cat", "MANWIDTH=80", "LC_ALL=C.UTF-8"});

    EXPECT_EQ(page.exitCode, 0) << page.err;
    EXPECT_EQ(page.err, "");
    for (const char* text :
         {"DAILY-UPLOAD(1)", "SYNOPSIS", "-sf file", "-pp port", "--version",
          "DAILY_UPLOAD_PASSWORD", "DAILY_UPLOAD_LOG", "EXIT STATUS", "daily-upload.log"}) {
        EXPECT_NE(page.out.find(text), std::string::npos) << text;
    }
}

}  // namespace
