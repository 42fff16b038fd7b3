// A reply that comes while the upload still goes out, over http and https. A success counts
// only when the whole upload then goes out: a service that answers "OK" early and then stops
// reading has not got the files, and the run fails, is not tried again and logs nothing. A
// refusal keeps its own line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <vector>

#include "tests/e2e/Fixtures.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TestCertificates.h"

namespace {

using rows::PrintTo;

constexpr std::size_t kStockSize = 16 << 20;
// The service answers once it has this much of the body, far from its end.
constexpr std::size_t kAnswerAfter = 64 << 10;

const std::string kTooLarge = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n";

// What the service does once it has answered.
enum class Then { CloseUnread, Reset, ReadOn };

struct EarlyCase {
    std::string label;  // with "_over_http" or "_over_https"
    std::string reply;
    Then then;
    int exitCode;
    // Standard error as a pattern; "{service}" stands for the host and its port.
    std::string err;
    std::string log;
    // The record's failure.kind and failure.cause as JSON ("null" for no failure); the cause
    // as a pattern.
    std::string kind;
    std::string cause;
    std::string firstLine;  // as JSON
    bool wholeBody;         // whether the service gets all of the body, and so the verdict
    bool secure = false;
};

const std::string kAnsweredEarly =
    "daily-upload: upload to {service} failed: connection reset; the service answered "
    "before it had the whole upload \\(([0-9]+) of ([0-9]+) bytes went out\\)\n";

class EarlyReply : public testing::TestWithParam<EarlyCase> {};

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

std::size_t ContentLengthOf(const std::string& request) {
    const auto at = request.find("\r\nContent-Length: ");
    return at == std::string::npos ? 0 : std::strtoull(request.c_str() + at + 18, nullptr, 10);
}

std::string RegexEscaped(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

Script EarlyScript(const EarlyCase& c, bool secure) {
    Script script;
    if (secure) script.StartTls(Certificates().File("good.crt"), Certificates().File("good.key"));
    script.ReadHead().ReadBody(kAnswerAfter).Send(c.reply);
    switch (c.then) {
        case Then::CloseUnread:
            return script.CloseUnread();
        case Then::Reset:
            return script.Reset();
        case Then::ReadOn:
            return script.ReadBody().Close();
    }
    return script;
}

TEST_P(EarlyReply, CountsASuccessOnlyForTheWholeUpload) {
    const EarlyCase& c = GetParam();
    const bool secure = c.secure;
    ScriptServer server(EarlyScript(c, secure));
    DailyFiles files;
    files.stockBytes = std::string(kStockSize, 'S');
    files.dir.Write("sto20261215.txt", files.stockBytes);
    ProgramCopy program;
    program.Dir().Write("daily-upload.log", "reply of an earlier run");
    const std::string host = secure ? "localhost" : "127.0.0.1";
    const std::string address =
        (secure ? "https://" : "http://") + host + ":" + std::to_string(server.Port()) + "/upload";

    const RunResult run =
        Upload(program, files, address, {"--json", "--retry", "3", "--retry-delay", "0"},
               {"SSL_CERT_FILE=" + Certificates().File("ca.crt")});

    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    const std::string service = host + " port " + std::to_string(server.Port());
    std::smatch counts;
    EXPECT_TRUE(std::regex_match(run.err, counts,
                                 std::regex(Filled(c.err, {{"{service}", RegexEscaped(service)}}))))
        << run.err;
    EXPECT_EQ(ReadFile(program.Log()), c.log);

    // The record, as Python reads it.
    const std::string read =
        PythonReads(run.out, "-1",
                    {"accepted", "exit_code", "tries", "status_line", "first_line", "parts.0.sent",
                     "parts.1.sent", "parts.2.sent"});
    const std::string sent = c.wholeBody ? "true" : "false";
    EXPECT_EQ(read, "1\n" + sent + "\t" + std::to_string(c.exitCode) + "\t1\t\"" +
                        c.reply.substr(0, c.reply.find('\r')) + "\"\t" + c.firstLine + "\t" + sent +
                        "\t" + sent + "\t" + sent + "\n");
    if (c.kind == "null") {
        EXPECT_EQ(Field(run.out, "failure"), "null");
    } else {
        const std::vector<std::string> failure = Fields(
            PythonReads(run.out, "-1", {"failure.kind", "failure.cause", "=failure.message"}));
        ASSERT_EQ(failure.size(), 3u);
        EXPECT_EQ(failure[0], "1\n" + c.kind);
        EXPECT_TRUE(std::regex_match(failure[1], std::regex(c.cause))) << failure[1];
        EXPECT_EQ(failure[2], MessageOf(run.err) + "\n");
    }

    // One send: the service answered, so --retry does not send again.
    EXPECT_EQ(server.Connections(), 1u);
    const std::string got = server.Received();
    const std::size_t headEnd = got.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    const std::size_t bodySize = ContentLengthOf(got);
    EXPECT_GT(bodySize, kStockSize);
    const std::size_t bodyGot = got.size() - headEnd - 4;
    if (c.wholeBody)
        EXPECT_EQ(bodyGot, bodySize);
    else
        EXPECT_LT(bodyGot, bodySize);
    // The line counts the body's bytes that went out, of all of them: at least what the
    // service read, over TLS to within a record.
    if (counts.size() == 3) {
        const std::size_t wentOut = std::stoull(counts[1]);
        EXPECT_LE(bodyGot, wentOut + (secure ? 16384 : 0));
        EXPECT_LT(wentOut, bodySize);
        EXPECT_EQ(std::stoull(counts[2]), bodySize);
    }
}

const EarlyCase kCases[] = {
    {"ok_then_close", kOk, Then::CloseUnread, 1, kAnsweredEarly, "", "\"early_success\"",
     "\"(ECONNRESET|EPIPE)\"", "null", false},
    {"ok_then_reset", kOk, Then::Reset, 1, kAnsweredEarly, "", "\"early_success\"",
     "\"(ECONNRESET|EPIPE)\"", "null", false},
    {"ok_then_reading_on_to_the_end", kOk, Then::ReadOn, 0, "", "OK", "null", "", "\"OK\"", true},
    {"refusal_then_close", kTooLarge, Then::CloseUnread, 1,
     "daily-upload: upload to {service} failed: HTTP/1\\.1 413 Payload Too Large\\.\n", "",
     "\"reply\"", "null", "null", false},
};

std::vector<EarlyCase> EarlyRows() {
    std::vector<EarlyCase> table;
    for (const EarlyCase& c : kCases) {
        for (const bool secure : {false, true}) {
            EarlyCase row = c;
            row.label = rows::Label({c.label, secure ? "over_https" : "over_http"});
            row.secure = secure;
            table.push_back(row);
        }
    }
    return table;
}

INSTANTIATE_TEST_SUITE_P(Table, EarlyReply, testing::ValuesIn(EarlyRows()), rows::Named());

}  // namespace
