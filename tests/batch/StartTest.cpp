// What the program checks and how it writes before and around a batch send: unknown long
// options, and standard error lines that the journal files by priority.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "batch/CommandLine.h"
#include "batch/ErrorOutput.h"
#include "batch/Usage.h"
#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"

namespace {

using rows::PrintTo;

struct UnknownCase {
    const char* label;
    std::vector<std::string> args;
    std::optional<std::string> unknown;
};

class UnknownOption : public testing::TestWithParam<UnknownCase> {};

TEST_P(UnknownOption, IsALongOneWhereTheWalkLooksForAnOption) {
    EXPECT_EQ(ReadCommandLine(GetParam().args).unknownOption, GetParam().unknown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnknownOption,
    testing::Values(
        UnknownCase{"long", {"-u", "U1", "--dry-run"}, "--dry-run"},
        UnknownCase{"kept_as_written", {"--Dry-Run", "-u", "U1"}, "--Dry-Run"},
        UnknownCase{"the_first_of_two", {"--one", "--two"}, "--one"},
        UnknownCase{"two_dashes_alone", {"-d", "/x", "--"}, "--"},
        UnknownCase{"a_value_that_looks_like_one", {"-p", "--secret--", "-u", "U1"}, std::nullopt},
        UnknownCase{"value_of_an_option_given_last", {"-u", "U1", "-a", "--x"}, std::nullopt},
        UnknownCase{"short_word_ignored", {"-x", "-u", "U1", "name"}, std::nullopt},
        UnknownCase{"ours", {"--HELP"}, std::nullopt},
        UnknownCase{"help_first_wins", {"--help", "--dry-run"}, std::nullopt},
        UnknownCase{"version_first_wins", {"--version", "--dry-run"}, std::nullopt},
        UnknownCase{"short_help_first_wins", {"-h", "--dry-run"}, std::nullopt},
        UnknownCase{"unknown_before_help", {"--dry-run", "--help"}, "--dry-run"},
        UnknownCase{"none", {}, std::nullopt}),
    rows::Named());

TEST(UnknownOption, LineNamesItAsOneLine) {
    EXPECT_EQ(UnknownOptionLine("--dry-run"), "unknown option --dry-run (see --help)");
    EXPECT_EQ(UnknownOptionLine("--a\nb"), "unknown option --a\\x0Ab (see --help)");
}

// The device and inode of an open file as JOURNAL_STREAM spells them.
std::string StreamName(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return "";
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

class JournalStream : public testing::Test {
  protected:
    void SetUp() override {
        fd_ = ::open(dir_.Write("stream", "").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
        other_ = ::open(dir_.Write("other", "").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(other_, 0);
    }
    void TearDown() override {
        ::close(fd_);
        ::close(other_);
    }
    TempDir dir_;
    int fd_ = -1;
    int other_ = -1;
};

TEST_F(JournalStream, IsTheFileTheVariableNames) {
    const std::string name = StreamName(fd_);
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(IsJournalStream(name.c_str(), fd_));
    EXPECT_FALSE(IsJournalStream(name.c_str(), other_));
    EXPECT_FALSE(IsJournalStream(StreamName(other_).c_str(), fd_));
    EXPECT_FALSE(IsJournalStream(name.c_str(), 999));  // not open
}

TEST_F(JournalStream, MalformedValuesNameNothing) {
    const std::string name = StreamName(fd_);
    const std::string device = name.substr(0, name.find(':'));
    const std::string inode = name.substr(name.find(':') + 1);
    for (const std::string& value :
         {std::string(), device, ":" + inode, device + ":", device + ":" + inode + ":",
          device + ":" + inode + "x", " " + name, device + ":+" + inode, device + ":-" + inode}) {
        EXPECT_FALSE(IsJournalStream(value.c_str(), fd_)) << value;
    }
    EXPECT_FALSE(IsJournalStream(nullptr, fd_));
}

TEST(ErrorOutputLine, StartsWithTheProgramsNameAndCarriesItsPriorityOnlyToTheJournal) {
    std::ostringstream journal, terminal;
    const ErrorOutput toJournal(journal, true), toTerminal(terminal, false);

    for (const ErrorOutput* output : {&toJournal, &toTerminal}) {
        output->Line(Severity::Error, "failed");
        output->Line(Severity::Warning, "logged badly");
        output->Line(Severity::Info, "summary: x");
        output->WindowMessage("No display.");
    }

    EXPECT_EQ(journal.str(),
              "<3>daily-upload: failed\n<4>daily-upload: logged badly\n"
              "<6>daily-upload: summary: x\n<3>No display.\n");
    EXPECT_EQ(terminal.str(),
              "daily-upload: failed\ndaily-upload: logged badly\ndaily-upload: summary: x\n"
              "No display.\n");
    EXPECT_EQ(ProgramLine("check: x: ok"), "daily-upload: check: x: ok");
}

}  // namespace
