#include "core/ReplyLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <set>

#include "core/InstalledTree.h"

#include "tests/support/Failure.h"
#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"

namespace {

using rows::PrintTo;

struct NameCase {
    const char* label;
    const char* exe;
    const char* log;
};

class LogBesideTheProgram : public testing::TestWithParam<NameCase> {};

TEST_P(LogBesideTheProgram, HasItsNameWithTheExtensionLog) {
    // Only the last dot of the name counts, so /x/Daily.Upload.bin gives Daily.Upload.log. The dot
    // in /opt/a.b/upload belongs to a folder and starts no extension, so .log is simply appended.
    EXPECT_EQ(LogFileNameFor(GetParam().exe), GetParam().log);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogBesideTheProgram,
    testing::Values(NameCase{"no_extension", "/opt/bin/upload", "/opt/bin/upload.log"},
                    NameCase{"extension", "/opt/bin/upload.exe", "/opt/bin/upload.log"},
                    NameCase{"dotted_folder", "/opt/a.b/upload", "/opt/a.b/upload.log"},
                    NameCase{"two_dots", "/x/Daily.Upload.bin", "/x/Daily.Upload.log"},
                    NameCase{"capitals_kept", "/x/DAILY-UPLOAD", "/x/DAILY-UPLOAD.log"},
                    NameCase{"bare_name", "upload", "upload.log"}),
    rows::Named());

TEST(LogFileName, IsDerivedFromTheRunningExecutable) {
    const std::string exe = ExecutablePath();
    ASSERT_FALSE(exe.empty());
    // The folder comes from the running binary, so the test holds in any build folder, but the
    // binary has to be called core_tests.
    EXPECT_EQ(LogFileNameFor(exe), exe.substr(0, exe.rfind('/') + 1) + "core_tests.log");
}

struct LogPlaceCase {
    const char* label;
    bool installed;
    // In the rows the three texts are a log path, the state home and the home folder. An empty log
    // path or state home counts as not set.
    LogEnvironment env;
    std::string path;
};

class LogPlace : public testing::TestWithParam<LogPlaceCase> {};

TEST_P(LogPlace, LiesBesideTheProgramUnlessInstalledOrNamed) {
    const LogPlaceCase& c = GetParam();
    // A named log path wins, installed or not. Otherwise a copy logs beside itself, and an
    // installed program uses the state home, /s in the rows, or .local/state under the home folder
    // when the state home is empty or relative. A home of / must not lead to a double slash.
    EXPECT_EQ(ReplyLogFor("/opt/tools/daily-upload", c.installed, c.env), c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogPlace,
    testing::Values(
        LogPlaceCase{
            "copy_beside_itself", false, {"", "/s", "/home/u"}, "/opt/tools/daily-upload.log"},
        LogPlaceCase{"installed_state_home",
                     true,
                     {"", "/s", "/home/u"},
                     "/s/daily-upload/daily-upload.log"},
        LogPlaceCase{"installed_default_state_home",
                     true,
                     {"", "", "/home/u"},
                     "/home/u/.local/state/daily-upload/daily-upload.log"},
        LogPlaceCase{"installed_relative_state_home_ignored",
                     true,
                     {"", "state", "/home/u"},
                     "/home/u/.local/state/daily-upload/daily-upload.log"},
        LogPlaceCase{"installed_root_home",
                     true,
                     {"", "", "/"},
                     "/.local/state/daily-upload/daily-upload.log"},
        LogPlaceCase{
            "variable_for_a_copy", false, {"/var/log/du.log", "/s", "/home/u"}, "/var/log/du.log"},
        LogPlaceCase{"variable_for_the_installed",
                     true,
                     {"/var/log/du.log", "/s", "/home/u"},
                     "/var/log/du.log"}),
    rows::Named());

TEST(LogFolder, IsCreatedWithItsParentsForItsUserAlone) {
    TempDir root;
    const std::string folder = root.Path() + "/home/.local/state/daily-upload";

    EXPECT_EQ(CreateFolders(folder), 0);
    EXPECT_EQ(CreateFolders(folder), 0);  // already there: nothing changes

    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A folder that cannot be made says why; the log's failure has the system's reason as its
// cause.
TEST(LogFolder, ThatCannotBeMadeGivesTheSystemsReason) {
    TempDir root;
    const std::string file = root.Write("plain", "a file");

    EXPECT_EQ(CreateFolders(file + "/state/daily-upload"), ENOTDIR);
    try {
        ReplyLog log(file + "/state/daily-upload/daily-upload.log");
        ADD_FAILURE() << "a log under a regular file";
    } catch (const UploadError& failure) {
        EXPECT_EQ(failure.Kind(), FailureKind::Log);
        EXPECT_EQ(failure.Cause(), std::errc::not_a_directory);
    }
}

std::set<std::string> FileNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Until the reply is saved, the new log has no name: a run that ends before leaves nothing,
// and the old log is whole.
TEST(ReplyLogFile, HasNoNameUntilSavedAndLeavesNothingWhenNotSaved) {
    TempDir dir;
    const std::string path = dir.Write("daily-upload.log", "old");
    {
        // The inner block destroys the log unsaved, so the checks after it see what its destructor
        // leaves.
        ReplyLog log(path);
        EXPECT_EQ(FileNames(dir.Path()), std::set<std::string>{"daily-upload.log"});
    }
    EXPECT_EQ(FileNames(dir.Path()), std::set<std::string>{"daily-upload.log"});
    EXPECT_EQ(ReadFile(path), "old");

    ReplyLog log(path);
    log.Save("new");
    EXPECT_EQ(FileNames(dir.Path()), std::set<std::string>{"daily-upload.log"});
    EXPECT_EQ(ReadFile(path), "new");
}

// The temporary name that the new log takes before its rename must fit a file name's limit.
TEST(ReplyLogFile, ALogNamedAtTheLimitIsReplaced) {
    TempDir dir;
    // A name of NAME_MAX bytes leaves no room for a suffix: a temporary name made by adding to it
    // would be refused as too long.
    const std::string path = dir.Write(std::string(NAME_MAX, 'l'), "old");

    ReplyLog log(path);
    log.Save("new");

    EXPECT_EQ(ReadFile(path), "new");
    // One entry means that the temporary name is gone and the log was replaced, not doubled.
    EXPECT_EQ(FileNames(dir.Path()).size(), 1u);
}

TEST(ReplyLogFile, APathEndingInASlashIsRefused) {
    TempDir dir;
    // Such a path has no file name after its last slash, so the constructor refuses it before any
    // reply is there to save.
    EXPECT_EQ(FailureOf([&] { ReplyLog log(dir.Path() + "/"); }),
              "Cannot create file " + dir.Path() + "/");
}

}  // namespace
