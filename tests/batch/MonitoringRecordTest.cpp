// The record (--json) and the metrics (--metrics) of a run, as texts; their readers are
// tried in tests/e2e.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "batch/JsonRecord.h"
#include "batch/Metrics.h"
#include "tests/support/Rows.h"

namespace {

using rows::PrintTo;

struct TextCase {
    const char* label;
    std::string bytes;
    std::string text;
};

class AsJsonText : public testing::TestWithParam<TextCase> {};

TEST_P(AsJsonText, KeepsUtf8AndSpellsEveryOtherByte) {
    const TextCase& c = GetParam();
    const std::string text = JsonText(c.bytes);
    EXPECT_EQ(text, c.text);
    // The library's strict writer takes it, and its reader gives the same text back.
    const std::string dumped = nlohmann::json(text).dump();
    EXPECT_EQ(nlohmann::json::parse(dumped).get<std::string>(), text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AsJsonText,
    testing::Values(TextCase{"ascii_with_controls", std::string("a\"b\\\n\t\0c", 8),
                             std::string("a\"b\\\n\t\0c", 8)},
                    TextCase{"utf8", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA6",
                             "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA6"},
                    TextCase{"latin1", "\xE9t\xE9", "\\xE9t\\xE9"},
                    TextCase{"cut_sequence_at_the_end", "ok\xE2\x82", "ok\\xE2\\x82"},
                    TextCase{"overlong_slash", "\xC0\xAF", "\\xC0\\xAF"},
                    TextCase{"surrogate_half", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
                    TextCase{"beyond_unicode", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
                    TextCase{"lone_continuation_between_letters", "a\x80z", "a\\x80z"}),
    rows::Named());

TEST(Rfc3339Time, GivesTheLocalOffsetWithAColon) {
    const char* previous = std::getenv("TZ");
    const std::string saved = previous ? previous : "";
    ::setenv("TZ", "XST-5:30", 1);
    ::tzset();
    const std::string text = Rfc3339Time(WallClock::from_time_t(0));
    if (previous)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(text, "1970-01-01T05:30:00+05:30");
}

TEST(JsonRecord, ARunStoppedBeforeItsSendHasNoneOfTheSendsFacts) {
    UploadValues values = InitialUploadValues();
    values.address = "https://user:secret@uploads.example.com:8443/upload";
    values.proxyServer = "proxy.example.com";
    values.proxyPort = "3128";
    values.stock = "/data/sto\xFF.txt";
    RunRecord record;
    record.route = SendTarget(values).Route();
    record.failure = RunFailure{FailureKind::StaleFile, {}, "the stock file ... (--max-age 20)"};
    record.exitCode = 1;

    const nlohmann::json json = nlohmann::json::parse(JsonRecordLine(values, record));

    EXPECT_EQ(json["server"], nlohmann::json::parse(R"j({"address":
        "https://****@uploads.example.com:8443/upload", "scheme": "https", "host":
        "uploads.example.com", "port": 8443, "proxy": {"host": "proxy.example.com", "port":
        3128}})j"));
    EXPECT_EQ(json["parts"][0], nlohmann::json::parse(R"j({"name": "stock", "file":
        "/data/sto\\xFF.txt", "size": null, "sha256": null, "sent": false})j"));
    EXPECT_EQ(json["status_line"], nullptr);
    EXPECT_EQ(json["first_line"], nullptr);
    EXPECT_EQ(json["accepted"], false);
    EXPECT_EQ(json["tries"], 0);
    EXPECT_EQ(json["failure"], nlohmann::json::parse(R"j({"kind": "stale_file", "cause": null,
        "message": "the stock file ... (--max-age 20)"})j"));
    EXPECT_EQ(JsonRecordLine(values, record).find("secret"), std::string::npos);
}

TEST(JsonRecord, APasswordThatSpillsIntoTheHostGivesNoHostOrPort) {
    UploadValues values = InitialUploadValues();
    // The parse takes "user" for the host and "99" for the port.
    values.address = "http://user:99/x@uploads.example.com/upload";
    const RunRecord record{.route = SendTarget(values).Route()};
    const nlohmann::json server = nlohmann::json::parse(JsonRecordLine(values, record))["server"];
    EXPECT_EQ(server["address"], "http://****@uploads.example.com/upload");
    EXPECT_EQ(server["scheme"], "http");
    EXPECT_EQ(server["host"], nullptr);
    EXPECT_EQ(server["port"], nullptr);
}

struct PreviousCase {
    const char* label;
    std::string file;
    std::optional<double> lastSuccess;
};

class PreviousMetrics : public testing::TestWithParam<PreviousCase> {};

TEST_P(PreviousMetrics, GiveTheirLastSuccess) {
    EXPECT_EQ(LastSuccessIn(GetParam().file), GetParam().lastSuccess);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PreviousMetrics,
    testing::Values(
        PreviousCase{"none", "", std::nullopt},
        PreviousCase{"ours",
                     "# HELP daily_upload_last_success_timestamp_seconds x\n"
                     "daily_upload_last_run_success 0\n"
                     "daily_upload_last_success_timestamp_seconds 1765780202.125\n",
                     1765780202.125},
        PreviousCase{"with_a_timestamp_and_no_last_line_break",
                     "daily_upload_last_success_timestamp_seconds 1.7e9 1765780202000", 1.7e9},
        PreviousCase{"a_longer_name_is_another_metric",
                     "daily_upload_last_success_timestamp_seconds_total 5\n", std::nullopt},
        PreviousCase{"garbage", "daily_upload_last_success_timestamp_seconds 12abc\n",
                     std::nullopt},
        PreviousCase{"negative", "daily_upload_last_success_timestamp_seconds -1\n", std::nullopt}),
    rows::Named());

RunRecord Ended(double seconds) {
    RunRecord record;
    record.end = WallClock::time_point(
        std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(seconds)));
    return record;
}

TEST(MetricsText, AFailedRunCarriesTheLastSuccessOverAndNamesItsKind) {
    RunRecord record = Ended(2000);
    record.failure = RunFailure{FailureKind::Connection, {}, "..."};
    const std::string text = MetricsText(record, 1000.5);
    EXPECT_NE(text.find("\ndaily_upload_last_run_success 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ndaily_upload_last_run_timestamp_seconds 2000.000\n"), std::string::npos);
    EXPECT_NE(text.find("\ndaily_upload_last_run_failure{kind=\"connection\"} 1\n"),
              std::string::npos);
    EXPECT_NE(text.find("\ndaily_upload_last_success_timestamp_seconds 1000.500\n"),
              std::string::npos);
    EXPECT_NE(text.find("\ndaily_upload_last_run_bytes{part=\"openorder\"} 0\n"),
              std::string::npos);
}

TEST(MetricsText, AnAcceptedRunIsItsOwnLastSuccessAndHasNoFailure) {
    SendOutcome outcome;
    outcome.firstLine = "OK";
    outcome.emptyReply = false;
    outcome.parts = {{.size = 10}, {.size = 20}, {.size = 30}};
    RunRecord record = Ended(3000);
    record.outcome = &outcome;
    record.tries = 2;
    const std::string text = MetricsText(record, 1000);
    EXPECT_NE(text.find("\ndaily_upload_last_run_success 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ndaily_upload_last_success_timestamp_seconds 3000.000\n"),
              std::string::npos);
    EXPECT_NE(text.find("\ndaily_upload_last_run_tries 2\n"), std::string::npos);
    EXPECT_NE(text.find("\ndaily_upload_last_run_bytes{part=\"delivery\"} 20\n"),
              std::string::npos);
    EXPECT_EQ(text.find("daily_upload_last_run_failure{"), std::string::npos);
    // Each metric has its help and type, the help first.
    for (const char* name :
         {"daily_upload_last_run_timestamp_seconds", "daily_upload_last_run_success",
          "daily_upload_last_run_duration_seconds", "daily_upload_last_run_tries",
          "daily_upload_last_run_bytes", "daily_upload_last_run_failure",
          "daily_upload_last_success_timestamp_seconds"}) {
        const auto help = text.find(std::string("# HELP ") + name + " ");
        EXPECT_NE(help, std::string::npos) << name;
        EXPECT_EQ(text.find(std::string("# TYPE ") + name + " gauge\n"), text.find('\n', help) + 1)
            << name;
    }
}

TEST(MetricsText, NoSuccessKnownIsZero) {
    RunRecord record = Ended(2000);
    record.failure = RunFailure{FailureKind::StaleFile, {}, "..."};
    EXPECT_NE(MetricsText(record, std::nullopt)
                  .find("\ndaily_upload_last_success_timestamp_seconds 0.000\n"),
              std::string::npos);
}

}  // namespace
