// The long options of unattended runs, by the real program: stale files refused before
// anything connects, tries again only where nothing can have been delivered, a check of
// every step but the upload, and a summary of what was sent.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <ctime>
#include <functional>

#include "tests/e2e/Fixtures.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TestCertificates.h"

namespace {

using namespace std::chrono_literals;

const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK";
const std::string kEarlierReply = "reply of an earlier run";

TEST(MaxAge, AFileTwoDaysOldFailsTheRunBeforeAnythingConnects) {
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    InstalledProgram program;
    program.dir().Write("daily-upload.log", kEarlierReply);
    files.dir.SetTime("del20261215.txt", std::time(nullptr) - 2 * 24 * 3600 - 60);

    const RunResult run = program.Run({"-a", server.Address("/upload"), "-u", "demo", "-p", "pw",
                                       "-d", files.dir.path(), "--max-age", "20"});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "daily-upload: the deliveries file " + files.delivery +
                           " was last changed 48 hours ago (--max-age 20)\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(server.Connections(), 0u);
    EXPECT_EQ(ReadFile(program.log()), kEarlierReply);
}

TEST(MaxAge, FreshFilesAreSent) {
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    InstalledProgram program;

    const RunResult run = Upload(program, files, server.Address("/upload"), {"--MAX-AGE", "1"});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(server.Received().find(files.stockBytes), std::string::npos);
}

TEST(MaxAge, AnOptionWithoutItsNumberSendsNothing) {
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    InstalledProgram program;
    program.dir().Write("daily-upload.log", kEarlierReply);

    const RunResult run = Upload(program, files, server.Address("/upload"), {"--max-age", "1d"});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "daily-upload: --max-age needs a number of hours from 1 to 8760, not \"1d\"\n");
    EXPECT_EQ(server.Connections(), 0u);
    EXPECT_EQ(ReadFile(program.log()), kEarlierReply);
}

std::vector<std::string> UploadArgs(const DailyFiles& files, const std::string& address,
                                    const std::vector<std::string>& extra) {
    std::vector<std::string> args{"-a", address, "-u", "demo", "-p", "pw"};
    for (const std::vector<std::string>& more : {files.Args(), extra})
        args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(Retry, APortThatStartsListeningAfterTheFirstTryGetsTheUploadOnce) {
    const int port = FreeLoopbackPort();
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/upload";
    DailyFiles files;
    InstalledProgram program;

    const auto run =
        program.Start(UploadArgs(files, address, {"--retry", "2", "--retry-delay", "1"}));
    EXPECT_EQ(run->ReadLine(), "daily-upload: connect to 127.0.0.1 port " + std::to_string(port) +
                                   " failed: connection refused; trying again in 1 s (1 of 2)");
    ScriptServer server(Script::Answer(kOk), static_cast<std::uint16_t>(port));

    EXPECT_EQ(run->Wait(), 0);
    EXPECT_EQ(server.Connections(), 1u);
    const std::string got = server.Received();
    EXPECT_TRUE(got.starts_with("POST /upload HTTP/1.0\r\n")) << got;
    EXPECT_NE(got.find(files.openOrdersBytes), std::string::npos);
    EXPECT_EQ(ReadFile(program.log()), "OK");
}

TEST(Retry, EachWaitDoublesAndTheLastFailureIsReportedAsWithoutRetries) {
    const int port = FreeLoopbackPort();
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/upload";
    DailyFiles files;
    InstalledProgram program;

    const RunResult run = Upload(program, files, address, {"--retry", "3", "--retry-delay", "0"});

    const std::string refused = "daily-upload: connect to 127.0.0.1 port " + std::to_string(port) +
                                " failed: connection refused; trying again in 0 s ";
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, refused + "(1 of 3)\n" + refused + "(2 of 3)\n" + refused + "(3 of 3)\n" +
                           ErrorLine("daily-upload: upload to 127.0.0.1 port {port} failed: "
                                     "connection refused",
                                     address));
}

TEST(Retry, ASignalDuringTheWaitEndsTheRunAtOnce) {
    const int port = FreeLoopbackPort();
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/upload";
    DailyFiles files;
    InstalledProgram program;

    const auto run =
        program.Start(UploadArgs(files, address, {"--retry", "3", "--retry-delay", "300"}));
    EXPECT_TRUE(run->ReadLine().ends_with("trying again in 300 s (1 of 3)"));
    const auto sent = std::chrono::steady_clock::now();
    ::kill(run->pid(), SIGTERM);

    EXPECT_EQ(run->ReadLine(), "daily-upload: stopped by SIGTERM while waiting to try again");
    EXPECT_EQ(run->Wait(10s), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
}

// Failures after which the service may have the upload already, or that would fail the same
// way again: none of them is tried again.
struct NotRetriedCase {
    const char* label;
    std::function<Script()> script;
    bool secure = false;
    bool missingFile = false;
    std::string line;  // "{port}" for the server's port, "{dir}" for the files' folder
    std::size_t connections = 1;
};

void PrintTo(const NotRetriedCase& c, std::ostream* os) {
    *os << c.label;
}

class NotRetried : public testing::TestWithParam<NotRetriedCase> {};

TEST_P(NotRetried, TriesOnceAndSaysWhyAsWithoutRetries) {
    const NotRetriedCase& c = GetParam();
    ScriptServer server(c.script());
    DailyFiles files;
    InstalledProgram program;
    const std::string address = std::string(c.secure ? "https://localhost:" : "http://localhost:") +
                                std::to_string(server.Port()) + "/upload";
    std::vector<std::string> args =
        UploadArgs(files, address, {"--retry", "2", "--retry-delay", "0"});
    if (c.missingFile) args.insert(args.end(), {"-sf", files.dir.path() + "/none.txt"});

    const RunResult run =
        program.Run(args, {"SSL_CERT_FILE=" + Certificates().File("other-ca.crt")});

    EXPECT_EQ(run.exitCode, 1);
    std::string line = c.line;
    if (const auto at = line.find("{dir}"); at != std::string::npos)
        line.replace(at, 5, files.dir.path());
    EXPECT_EQ(run.err, ErrorLine(line, address));
    EXPECT_EQ(server.Connections(), c.connections);
    if (c.connections > 0 && !c.secure)
        EXPECT_NE(server.Received().find(files.stockBytes), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NotRetried,
    testing::Values(
        NotRetriedCase{"reset_after_reading_the_request",
                       [] { return Script().ReadRequest().Reset(); }, false, false,
                       "daily-upload: upload to localhost port {port} failed: connection reset"},
        NotRetriedCase{
            "http_error",
            [] { return Script::Answer("HTTP/1.0 503 Busy\r\nContent-Length: 0\r\n\r\n"); }, false,
            false, "daily-upload: upload to localhost port {port} failed: HTTP/1.0 503 Busy."},
        NotRetriedCase{"refusal",
                       [] { return Script::Answer("HTTP/1.0 200 OK\r\n\r\nERROR busy"); }, false,
                       false, "daily-upload: the service did not accept the upload: ERROR busy"},
        NotRetriedCase{"certificate_that_fails_its_check",
                       [] {
                           return Script().StartTls(Certificates().File("good.crt"),
                                                    Certificates().File("good.key"));
                       },
                       true, false,
                       "daily-upload: upload to localhost port {port} failed: The certificate of "
                       "\"localhost\" is not trusted: unable to get local issuer certificate."},
        NotRetriedCase{"file_that_cannot_be_opened", [] { return Script::Answer(kOk); }, false,
                       true,
                       "daily-upload: cannot read the stock file {dir}/none.txt (-sf or -d): no "
                       "such file",
                       0}),
    [](const auto& info) { return info.param.label; });

}  // namespace
