#include "core/InstalledTree.h"
#include "core/Process.h"
#include "core/ReplyLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"

namespace {

struct NameCase {
    const char* label;
    const char* exe;
    const char* log;
    const char* title;
};

class ExecutableNames : public testing::TestWithParam<NameCase> {};

TEST_P(ExecutableNames, GiveTheLogBesideItAndTheApplicationTitle) {
    EXPECT_EQ(LogFileNameFor(GetParam().exe), GetParam().log);
    EXPECT_EQ(ApplicationTitleFor(GetParam().exe), GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExecutableNames,
    testing::Values(NameCase{"no_extension", "/opt/bin/upload", "/opt/bin/upload.log", "upload"},
                    NameCase{"extension", "/opt/bin/upload.exe", "/opt/bin/upload.log", "upload"},
                    NameCase{"dotted_folder", "/opt/a.b/upload", "/opt/a.b/upload.log", "upload"},
                    NameCase{"two_dots", "/x/Daily.Upload.bin", "/x/Daily.Upload.log", "Daily"},
                    NameCase{"capitals_lowered_after_first", "/x/DAILY-UPLOAD",
                             "/x/DAILY-UPLOAD.log", "Daily-upload"},
                    NameCase{"bare_name", "upload", "upload.log", "upload"}),
    rows::Named());

TEST(LogFileName, IsDerivedFromTheRunningExecutable) {
    const std::string exe = ExecutablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.front(), '/');
    EXPECT_EQ(LogFileNameFor(exe), exe.substr(0, exe.rfind('/') + 1) + "core_tests.log");
}

struct ErrorTextCase {
    const char* label;
    const char* message;
    const char* shown;
};

class ErrorBox : public testing::TestWithParam<ErrorTextCase> {};

TEST_P(ErrorBox, AppendsAFullStopOnlyAfterBytesThatSortAfterIt) {
    EXPECT_EQ(ErrorBoxText(GetParam().message), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorBox,
    testing::Values(ErrorTextCase{"letter", "Cannot open file /x", "Cannot open file /x."},
                    ErrorTextCase{"full_stop", "Connection refused.", "Connection refused."},
                    ErrorTextCase{"blank", "Cannot open file ", "Cannot open file "},
                    ErrorTextCase{"hyphen", "a-", "a-"},
                    ErrorTextCase{"slash", "Cannot open file /d/", "Cannot open file /d/."},
                    ErrorTextCase{"digit", "HTTP/1.1 404", "HTTP/1.1 404."},
                    ErrorTextCase{"high_byte", "caf\xe9", "caf\xe9."},
                    ErrorTextCase{"empty", "", ""}),
    rows::Named());

TEST(InstalledTree, IsRecognisedByTheMarkerInTheModuleFolder) {
    TempDir root;
    std::filesystem::create_directories(root.path() + "/bin");
    std::filesystem::create_directories(root.path() + "/lib/daily-upload");
    const std::string exe = root.path() + "/bin/daily-upload";

    EXPECT_EQ(InstalledModuleFolder(exe), root.path() + "/lib/daily-upload");
    EXPECT_FALSE(RunsFromInstalledTree(exe));  // an empty module folder is no installed tree
    root.Write("lib/daily-upload/installed", "marker");
    EXPECT_TRUE(RunsFromInstalledTree(exe));
    // A copy of the program in another folder of the same tree is no installed program.
    EXPECT_FALSE(RunsFromInstalledTree(root.path() + "/daily-upload"));
    EXPECT_FALSE(RunsFromInstalledTree(root.path() + "/lib/daily-upload/daily-upload"));
}

}  // namespace
