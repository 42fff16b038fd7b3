#include "batch/FileAge.h"

#include <gtest/gtest.h>

#include <sstream>

#include "batch/BatchMode.h"

#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"

namespace {

using rows::PrintTo;

using namespace std::chrono_literals;

// A fixed moment: 2026-12-15 06:30:00 UTC.
const WallClock::time_point kNow = WallClock::from_time_t(1797316200);

struct AgeCase {
    const char* label;
    WallClock::duration changedBefore;  // negative: in the future
    int maxAge;
    std::string line;  // empty: fresh
};

class Age : public testing::TestWithParam<AgeCase> {};

// The limit itself still passes: 20h is fresh and 20h + 1s is not. A time up to an hour ahead is
// accepted as clock skew. Minutes are named where the whole hours equal the limit passed, as in
// "20 hours 30 minutes", since "20 hours ago" would seem to be within it; 27h 59min is cut to "27
// hours".
TEST_P(Age, FailsOnlyBeyondTheLimit) {
    const AgeCase& c = GetParam();
    const std::optional<std::string> line =
        AgeLine(kDailyFiles[0], "/data/sto1.txt", kNow - c.changedBefore, c.maxAge, kNow);
    // No line and an empty line compare alike here, so a fresh row expects "".
    EXPECT_EQ(line.value_or(""), c.line);
}

const std::string kStock = "the stock file /data/sto1.txt was last changed ";

INSTANTIATE_TEST_SUITE_P(
    Table, Age,
    testing::Values(
        AgeCase{"just_now", 0s, 20, ""}, AgeCase{"exactly_the_limit", 20h, 20, ""},
        AgeCase{"a_second_over", 20h + 1s, 20, kStock + "more than 20 hours ago (--max-age 20)"},
        AgeCase{"minutes_over", 20h + 30min, 20, kStock + "20 hours 30 minutes ago (--max-age 20)"},
        AgeCase{"whole_hours_over", 27h + 59min, 20, kStock + "27 hours ago (--max-age 20)"},
        AgeCase{"one_hour", 1h + 1min, 1, kStock + "1 hour 1 minute ago (--max-age 1)"},
        AgeCase{"two_days", 48h, 20, kStock + "48 hours ago (--max-age 20)"},
        AgeCase{"an_hour_ahead_is_clock_skew", -1h, 20, ""},
        AgeCase{"more_ahead_is_wrong", -(3h + 5min), 20,
                kStock + "3 hours in the future (--max-age 20)"},
        AgeCase{"just_over_an_hour_ahead", -(1h + 10min), 20,
                kStock + "1 hour 10 minutes in the future (--max-age 20)"}),
    rows::Named());

// The open orders file is never created, and no call reports it. The stock file is 48 hours old,
// so it is named at a limit of 20 but not at 48.
TEST(StaleFiles, NamesEachStaleFileAndPassesOverThoseThatCannotBeSeen) {
    TempDir dir;
    UploadValues values = InitialUploadValues();
    values.stock = dir.Write("sto1.txt", "s");
    values.delivery = dir.Write("del1.txt", "d");
    values.openOrders = dir.Path() + "/missing.txt";
    const std::time_t now = WallClock::to_time_t(kNow);
    dir.SetTime("sto1.txt", now - 2 * 24 * 3600);
    dir.SetTime("del1.txt", now - 3600);

    EXPECT_EQ(StaleFileLines(values, 20, kNow),
              std::vector<std::string>{"the stock file " + values.stock +
                                       " was last changed 48 hours ago (--max-age 20)"});
    EXPECT_EQ(StaleFileLines(values, 48, kNow), std::vector<std::string>{});
    // A day earlier by the clock: the stock file a day old, the deliveries file not yet
    // written.
    EXPECT_EQ(StaleFileLines(values, 30, kNow - 24h),
              std::vector<std::string>{"the deliveries file " + values.delivery +
                                       " was last changed 23 hours in the future (--max-age 30)"});
}

// The folder's time is set 100 hours back, far beyond the limit of 20, so silence shows that a
// path naming a folder is not judged by age.
TEST(StaleFiles, AFolderFromDIsLeftToTheSend) {
    TempDir dir;
    UploadValues values = InitialUploadValues();
    values.stock = dir.Path() + "/";
    dir.SetTime(".", WallClock::to_time_t(kNow) - 100 * 3600);
    EXPECT_EQ(StaleFileLines(values, 20, kNow), std::vector<std::string>{});
}

// A batch run counts the files' age from the time it is given, not from the machine's clock.
TEST(StaleFiles, ARunCountsFromTheTimeItIsGiven) {
    TempDir dir;
    const std::string stock = dir.Write("sto1.txt", "s");
    const std::string delivery = dir.Write("del1.txt", "d");
    const std::string openOrders = dir.Write("ope1.txt", "o");
    const std::time_t now = WallClock::to_time_t(kNow);
    dir.SetTime("sto1.txt", now - 2 * 24 * 3600);
    dir.SetTime("del1.txt", now - 3600);
    dir.SetTime("ope1.txt", now - 3600);
    ProcessState process;
    std::ostringstream out, err;
    const ErrorOutput errors(err, false);
    const std::vector<std::string> args{
        "-u",     "U",   "-p",       "x",         "-a", "http://127.0.0.1:9/u", "-sf", stock, "-df",
        delivery, "-of", openOrders, "--max-age", "20"};

    EXPECT_EQ(RunBatch(process, ReadCommandLine(args), out, errors, [] { return kNow; }), 1);
    EXPECT_EQ(err.str(), "daily-upload: the stock file " + stock +
                             " was last changed 48 hours ago (--max-age 20)\n");
    EXPECT_EQ(out.str(), "");
}

}  // namespace
