#include "batch/FindNewestFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"

namespace {

constexpr std::time_t kTen = 1718013600;  // 10:00 on a June day
constexpr std::time_t kEleven = kTen + 3600;

TEST(FindNewestFile, PicksTheLaterFileWhateverTheCaseOfItsName) {
    TempDir dir;
    dir.Write("STO1.TXT", "a");
    dir.Write("sto2.txt", "b");
    dir.SetTime("STO1.TXT", kTen);
    dir.SetTime("sto2.txt", kEleven);
    EXPECT_EQ(FindNewestFile(dir.Path(), "sto*.txt"), dir.Path() + "/sto2.txt");
    dir.SetTime("STO1.TXT", kEleven + 2);
    EXPECT_EQ(FindNewestFile(dir.Path(), "sto*.txt"), dir.Path() + "/STO1.TXT");
}

TEST(FindNewestFile, WithinTheSameTwoSecondsTakesTheFirstNameInCaseFreeOrder) {
    TempDir dir;
    dir.Write("sto_b.txt", "b");
    dir.Write("STO_A.txt", "a");
    dir.SetTime("sto_b.txt", kTen);
    dir.SetTime("STO_A.txt", kTen + 1);  // same two-second slot, later by a second
    EXPECT_EQ(FindNewestFile(dir.Path(), "sto*.txt"), dir.Path() + "/STO_A.txt");
    dir.SetTime("STO_A.txt", kTen);
    dir.SetTime("sto_b.txt", kTen + 1);
    EXPECT_EQ(FindNewestFile(dir.Path(), "sto*.txt"), dir.Path() + "/STO_A.txt");
}

TEST(FindNewestFile, NeverPicksHiddenFilesFoldersOrOtherKinds) {
    TempDir dir;
    dir.Write("sto1.txt", "a");
    dir.SetTime("sto1.txt", kTen);
    dir.Write(".sto9.txt", "hidden");
    dir.SetTime(".sto9.txt", kEleven);
    ::mkdir((dir.Path() + "/sto_dir.txt").c_str(), 0755);
    dir.SetTime("sto_dir.txt", kEleven);
    dir.Write("del1.txt", "other kind");
    dir.SetTime("del1.txt", kEleven);
    EXPECT_EQ(FindNewestFile(dir.Path(), "sto*.txt"), dir.Path() + "/sto1.txt");
}

TEST(FindNewestFile, WithNoMatchGivesTheFolderWithATrailingSlash) {
    TempDir dir;
    dir.Write("sto1.txt", "a");
    EXPECT_EQ(FindNewestFile(dir.Path(), "ope*.txt"), dir.Path() + "/");
    EXPECT_EQ(FindNewestFile(dir.Path() + "/missing", "ope*.txt"), dir.Path() + "/missing/");
}

TEST(FindNewestFile, FolderWithTrailingSlashDoublesItHarmlessly) {
    TempDir dir;
    dir.Write("del7.txt", "a");
    EXPECT_EQ(FindNewestFile(dir.Path() + "/", "del*.txt"), dir.Path() + "//del7.txt");
}

struct MaskCase {
    const char* label;
    const char* name;
    const char* mask;
    bool matches;
};

class Mask : public testing::TestWithParam<MaskCase> {};

TEST_P(Mask, MatchesWildcardsWithoutRegardToCase) {
    EXPECT_EQ(MatchesMask(GetParam().name, GetParam().mask), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Mask,
    testing::Values(MaskCase{"star_middle", "sto20240101.txt", "sto*.txt", true},
                    MaskCase{"star_empty", "sto.txt", "sto*.txt", true},
                    MaskCase{"upper_case_name", "STO1.TXT", "sto*.txt", true},
                    MaskCase{"upper_case_mask", "sto1.txt", "STO*.TXT", true},
                    MaskCase{"wrong_prefix", "xsto1.txt", "sto*.txt", false},
                    MaskCase{"wrong_extension", "sto1.txt.bak", "sto*.txt", false},
                    MaskCase{"star_backtracks", "sto.txt.txt", "sto*.txt", true},
                    MaskCase{"question_one_char", "sto1.txt", "sto?.txt", true},
                    MaskCase{"question_not_zero_chars", "sto.txt", "sto?.txt", false}),
    rows::Named());

}  // namespace
