// https uploads by the real program: directly and through tinyproxy's CONNECT tunnel, with
// the certificate checked against the trusted CA, and an early end of the reply trusted only
// with TLS's closing alert.
#include <gtest/gtest.h>

#include "tests/e2e/Fixtures.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TestCertificates.h"

namespace {

using rows::PrintTo;

std::string TrustOnly(const std::string& ca) {
    return "SSL_CERT_FILE=" + Certificates().File(ca);
}

TEST(Https, UploadSucceedsWhenTheServersCaIsTrusted) {
    ScriptServer server(SecureAnswer("good"));
    DailyFiles files;
    ProgramCopy program;
    const std::string address = "https://localhost:" + std::to_string(server.Port()) + "/upload";

    const RunResult run = Upload(program, files, address, {}, {TrustOnly("ca.crt")});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(program.Log()), "OK");
    const std::string got = server.Received();
    EXPECT_TRUE(got.starts_with("POST /upload HTTP/1.0\r\nConnection: keep-alive\r\n")) << got;
    EXPECT_NE(got.find("\r\nHost: localhost:" + std::to_string(server.Port()) + "\r\n"),
              std::string::npos);
    EXPECT_NE(got.find(files.deliveryBytes), std::string::npos);
}

// A certificate that fails its check stops the send before a byte of the request, and the
// line says why.
class Untrusted : public testing::TestWithParam<UntrustedCertificate> {};

TEST_P(Untrusted, CertificateFailsClearlyAndNothingIsSent) {
    const UntrustedCertificate& c = GetParam();
    ScriptServer server(SecureAnswer(c.certificate));
    DailyFiles files;
    ProgramCopy program;
    const std::string address =
        "https://" + c.host + ":" + std::to_string(server.Port()) + "/upload";

    const RunResult run = Upload(program, files, address, {}, {TrustOnly(c.trusted)});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, ErrorLine("daily-upload: upload to " + c.host +
                                     " port {port} failed: The certificate of \"" + c.host +
                                     "\" is not trusted: " + c.reason + ".",
                                 address));
    EXPECT_EQ(ReadFile(program.Log()), "");
    EXPECT_EQ(server.Received().find("POST"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, Untrusted, testing::ValuesIn(UntrustedCertificates()),
                         rows::Named());

struct EndCase {
    const char* label;
    std::string reply;
    bool closeNotify;  // whether the server ends the connection with TLS's closing alert
    int exitCode;
    std::string message;  // standard error without its line break
    std::string log;
};

class ReplyEnd : public testing::TestWithParam<EndCase> {};

// Only the server's closing alert vouches for an end of the stream that comes before the
// reply's framing said it would; without it the connection may have been cut by anybody.
TEST_P(ReplyEnd, IsTrustedOnlyWithTheClosingAlert) {
    const EndCase& c = GetParam();
    ScriptServer server(SecureAnswer("good", c.reply, c.closeNotify));
    DailyFiles files;
    ProgramCopy program;
    const std::string address = "https://localhost:" + std::to_string(server.Port()) + "/upload";

    const RunResult run = Upload(program, files, address, {}, {TrustOnly("ca.crt")});

    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err,
              c.message.empty()
                  ? ""
                  : ErrorLine("daily-upload: upload to localhost port {port} failed: " + c.message,
                              address));
    EXPECT_EQ(ReadFile(program.Log()), c.log);
}

const std::string kCut =
    "The secure connection to \"localhost\" ended without close_notify: the reply may be "
    "incomplete.";
const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ReplyEnd,
    testing::Values(
        EndCase{"length_cut_without_alert", "HTTP/1.1 200 OK\r\nContent-Length: 24\r\n\r\nOK",
                false, 1, kCut, "OK"},
        EndCase{"length_short_with_alert", "HTTP/1.1 200 OK\r\nContent-Length: 24\r\n\r\nOK", true,
                0, "", "OK"},
        EndCase{"length_whole_without_alert", kOk, false, 0, "", "OK"},
        EndCase{"chunks_cut_without_alert", kChunked + "2\r\nOK\r\n", false, 1, kCut, "OK"},
        EndCase{"chunks_short_with_alert", kChunked + "2\r\nOK\r\n", true, 1,
                "Connection Closed Gracefully.", "OK"},
        EndCase{"chunks_whole_without_alert", kChunked + "2\r\nOK\r\n0\r\n\r\n", false, 0, "",
                "OK"},
        EndCase{"until_close_cut_without_alert", "HTTP/1.0 200 OK\r\n\r\nOK", false, 1, kCut,
                "OK"}),
    rows::Named());

TEST(Https, UploadThroughTinyproxyTunnelsToTheServer) {
    ScriptServer server(SecureAnswer("good"));
    Tinyproxy proxy;
    DailyFiles files;
    ProgramCopy program;
    const std::string address = "https://localhost:" + std::to_string(server.Port()) + "/upload";

    const RunResult run =
        Upload(program, files, address, {"-ps", "127.0.0.1", "-pp", std::to_string(proxy.Port())},
               {TrustOnly("ca.crt")});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(program.Log()), "OK");
    // Inside the tunnel the request has the direct form.
    EXPECT_TRUE(
        server.Received().starts_with("POST /upload HTTP/1.0\r\nConnection: keep-alive\r\n"));
}

}  // namespace
