#include "batch/RunOptions.h"

#include <gtest/gtest.h>

#include "tests/support/Rows.h"

#include "batch/CommandLine.h"

namespace {

using rows::PrintTo;

struct ParseCase {
    const char* label;
    std::vector<std::string> args;
    RunOptions options;
    std::vector<std::string> errors;
    std::vector<std::size_t> taken;
};

RunOptions With(std::function<void(RunOptions&)> set) {
    RunOptions options;
    set(options);
    return options;
}

class Parse : public testing::TestWithParam<ParseCase> {};

TEST_P(Parse, TakesTheOptionsTheWalkPassesOver) {
    const ParseCase& c = GetParam();
    const ParsedRunOptions parsed = ReadCommandLine(c.args).run;
    EXPECT_EQ(parsed.errors, c.errors);
    EXPECT_EQ(parsed.taken, c.taken);
    EXPECT_EQ(parsed.options.check, c.options.check);
    EXPECT_EQ(parsed.options.summary, c.options.summary);
    EXPECT_EQ(parsed.options.retries, c.options.retries);
    EXPECT_EQ(parsed.options.retryDelay, c.options.retryDelay);
    EXPECT_EQ(parsed.options.maxAgeHours, c.options.maxAgeHours);
    EXPECT_EQ(parsed.options.json, c.options.json);
    EXPECT_EQ(parsed.options.metricsFile, c.options.metricsFile);
    EXPECT_EQ(parsed.options.caFile, c.options.caFile);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Parse,
    testing::Values(
        ParseCase{"none", {"-u", "x", "-d", "/data"}, RunOptions(), {}, {}},
        ParseCase{"all_in_any_case",
                  {"--CHECK", "--Retry", "3", "--retry-delay", "0", "--max-age", "20", "--summary"},
                  With([](RunOptions& o) {
                      o.check = true;
                      o.retries = 3;
                      o.retryDelay = std::chrono::seconds(0);
                      o.maxAgeHours = 20;
                      o.summary = true;
                  }),
                  {},
                  {0, 1, 2, 3, 4, 5, 6, 7}},
        ParseCase{"record_and_metrics",
                  {"--JSON", "--metrics", "/var/lib/prometheus/node-exporter/d.prom", "-u", "x"},
                  With([](RunOptions& o) {
                      o.json = true;
                      o.metricsFile = "/var/lib/prometheus/node-exporter/d.prom";
                  }),
                  {},
                  {0, 1, 2}},
        ParseCase{"metrics_without_its_file",
                  {"--metrics", "-d", "/data"},
                  {},
                  {"--metrics needs a file after it"},
                  {0}},
        ParseCase{"between_the_upload_options",
                  {"-u", "x", "--retry", "2", "-d", "/data"},
                  With([](RunOptions& o) { o.retries = 2; }),
                  {},
                  {2, 3}},
        ParseCase{"as_the_value_of_an_upload_option_it_is_that_value",
                  {"-u", "--retry", "2"},
                  RunOptions(),
                  {},
                  {}},
        ParseCase{"a_later_one_overrides",
                  {"--max-age", "20", "--max-age", "30"},
                  With([](RunOptions& o) { o.maxAgeHours = 30; }),
                  {},
                  {0, 1, 2, 3}},
        ParseCase{"an_upload_option_is_no_value",
                  {"--retry", "-u", "x"},
                  RunOptions(),
                  {"--retry needs a number of tries from 1 to 10 after it"},
                  {0}},
        ParseCase{"last_without_a_value",
                  {"--max-age"},
                  RunOptions(),
                  {"--max-age needs a number of hours from 1 to 8760 after it"},
                  {0}},
        ParseCase{"out_of_range",
                  {"--retry", "11", "--retry-delay", "601", "--max-age", "0"},
                  RunOptions(),
                  {"--retry needs a number of tries from 1 to 10, not \"11\"",
                   "--retry-delay needs a number of seconds from 0 to 600, not "
                   "\"601\"",
                   "--max-age needs a number of hours from 1 to 8760, not \"0\""},
                  {0, 1, 2, 3, 4, 5}},
        ParseCase{"no_sign_blank_or_text",
                  {"--retry", "+2", "--retry", " 2", "--retry", "two"},
                  RunOptions(),
                  {"--retry needs a number of tries from 1 to 10, not \"+2\"",
                   "--retry needs a number of tries from 1 to 10, not \" 2\"",
                   "--retry needs a number of tries from 1 to 10, not \"two\""},
                  {0, 1, 2, 3, 4, 5}},
        ParseCase{"another_long_option_is_taken_as_the_value",
                  {"--retry", "--summary"},
                  RunOptions(),
                  {"--retry needs a number of tries from 1 to 10, not "
                   "\"--summary\""},
                  {0, 1}},
        ParseCase{"ca_file_as_written",
                  {"-u", "x", "--CA-File", "/etc/ssl/Private CA.pem", "--check"},
                  With([](RunOptions& o) {
                      o.caFile = "/etc/ssl/Private CA.pem";
                      o.check = true;
                  }),
                  {},
                  {2, 3, 4}},
        ParseCase{"ca_file_later_one_overrides",
                  {"--ca-file", "a.pem", "--ca-file", "b.pem"},
                  With([](RunOptions& o) { o.caFile = "b.pem"; }),
                  {},
                  {0, 1, 2, 3}},
        ParseCase{"ca_file_without_its_file",
                  {"--ca-file", "-a", "https://upload.example/"},
                  RunOptions(),
                  {"--ca-file needs a file after it"},
                  {0}}),
    rows::Named());

// The upload's options keep their values whatever stands between them.
TEST(Parse, LeavesTheUploadOptionsAsTheWalkTakesThem) {
    const std::vector<std::string> args{"--retry", "2", "-u", "name", "--summary", "-p", "pw"};
    const UploadValues values =
        BatchValues(ReadCommandLine(args), PasswordEnvironment{}, [](auto&, auto&) { return ""; });
    EXPECT_EQ(values.user, "name");
    EXPECT_EQ(values.password, "pw");
}

// Our options and their values are no unknown options; anything else that begins "--" is.
TEST(Parse, TheOptionsAndTheirValuesAreKnownToTheCheckForUnknownOptions) {
    EXPECT_EQ(ReadCommandLine(std::vector<std::string>{"--Retry", "2", "--SUMMARY", "--check",
                                                       "--max-age", "3", "--retry-delay", "0"})
                  .unknownOption,
              std::nullopt);
    EXPECT_EQ(
        ReadCommandLine(std::vector<std::string>{"--ca-file", "--private-ca.pem"}).unknownOption,
        std::nullopt);
    EXPECT_EQ(ReadCommandLine(std::vector<std::string>{"--retry", "2", "--dry-run"}).unknownOption,
              std::optional<std::string>("--dry-run"));
    EXPECT_EQ(ReadCommandLine(std::vector<std::string>{"--retries", "2"}).unknownOption,
              std::optional<std::string>("--retries"));
    // A metrics file whose name begins "--" is the option's value.
    EXPECT_EQ(ReadCommandLine(std::vector<std::string>{"--Json", "--metrics", "--odd.prom"})
                  .unknownOption,
              std::nullopt);
}

}  // namespace
