// https: certificate checks against a test CA made at test time, close_notify, and the
// CONNECT tunnel through a proxy.
#include <gtest/gtest.h>

#include "tests/net/Posting.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

namespace {

using rows::PrintTo;

const std::string kTail =
    "Accept: text/html, */*\r\n"
    "Accept-Encoding: identity\r\n"
    "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";

struct SecureCase {
    std::string label;
    std::string host;  // as written in the address
    std::string reply;
    bool notify;  // whether the server ends with close_notify
    std::string failure;
    std::string body;
};

class Secure : public testing::TestWithParam<SecureCase> {};

TEST_P(Secure, VerifiesTheServerAndTheEndOfTheReply) {
    const SecureCase& c = GetParam();
    ScriptServer server(SecureAnswer("good", c.reply, c.notify));
    TrustedCa trust(Certificates().File("ca.crt"));
    net::HttpClient client;
    const PostOutcome outcome =
        PostTo(client, "https://" + c.host + ":" + std::to_string(server.Port()) + "/u");
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.reply, c.body);
}

const std::string kCut =
    "The secure connection to \"localhost\" ended without close_notify: the reply may be "
    "incomplete";
// The reply the service sends, with a length that promises more than it has.
const std::string kShortOk = "HTTP/1.1 200 OK\r\nContent-Length: 24\r\n\r\nOK";
const std::string kChunkedOk = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Https, Secure,
    testing::Values(
        SecureCase{"trusted_by_name", "localhost", kOk, true, "", "OK"},
        SecureCase{"trusted_by_address", "127.0.0.1", kOk, true, "", "OK"},
        SecureCase{"lengthless_reply_ended_by_close_notify", "localhost",
                   "HTTP/1.0 200 OK\r\n\r\nOK", true, "", "OK"},
        SecureCase{"lengthless_reply_cut_without_close_notify", "localhost",
                   "HTTP/1.0 200 OK\r\n\r\nOK", false, kCut, "OK"},
        SecureCase{"reply_with_length_needs_no_close_notify", "localhost", kOk, false, "", "OK"},
        SecureCase{"short_body_ended_by_close_notify", "localhost", kShortOk, true, "", "OK"},
        SecureCase{"short_body_cut_without_close_notify", "localhost", kShortOk, false, kCut, "OK"},
        SecureCase{"chunks_ended_by_close_notify_too_early", "localhost",
                   kChunkedOk + "2\r\nOK\r\n", true, "Connection Closed Gracefully.", "OK"},
        SecureCase{"chunks_cut_without_close_notify", "localhost", kChunkedOk + "2\r\nOK\r\n",
                   false, kCut, "OK"},
        SecureCase{"chunk_cut_inside_its_data_without_close_notify", "localhost",
                   kChunkedOk + "9\r\nOK", false, kCut, "OK"},
        SecureCase{"last_chunk_needs_no_close_notify", "localhost",
                   kChunkedOk + "2\r\nOK\r\n0\r\n\r\n", false, "", "OK"}),
    rows::Named());

// A certificate that fails its check stops the send before a byte of the request, and the
// failure says why.
class Untrusted : public testing::TestWithParam<UntrustedCertificate> {};

TEST_P(Untrusted, CertificateFailsClearlyAndNothingIsSent) {
    const UntrustedCertificate& c = GetParam();
    ScriptServer server(SecureAnswer(c.certificate));
    TrustedCa trust(Certificates().File(c.trusted));
    net::HttpClient client;
    const PostOutcome outcome =
        PostTo(client, "https://" + c.host + ":" + std::to_string(server.Port()) + "/u");
    EXPECT_EQ(outcome.failure, "The certificate of \"" + c.host + "\" is not trusted: " + c.reason);
    EXPECT_EQ(outcome.reply, "");
    EXPECT_EQ(server.Received().find("POST"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Https, Untrusted, testing::ValuesIn(UntrustedCertificates()),
                         rows::Named());

TEST(Https, RequestInsideTlsIsTheDirectForm) {
    ScriptServer server(SecureAnswer());
    TrustedCa trust(Certificates().File("ca.crt"));
    net::HttpClient client;
    const std::string port = std::to_string(server.Port());
    net::PostSettings settings;
    settings.contentType = "text/plain";
    ASSERT_EQ(
        PostTo(client, "https://localhost:" + port + "/u/send.asp?a=1", "a=1", settings).failure,
        "");
    EXPECT_EQ(server.Received(),
              "POST /u/send.asp?a=1 HTTP/1.0\r\nConnection: keep-alive\r\n"
              "Content-Type: text/plain\r\nContent-Length: 3\r\nHost: localhost:" +
                  port + "\r\n" + kTail + "\r\na=1");
}

TEST(Https, ServerWithoutTlsFailsClearly) {
    ScriptServer server(Script().Send(kOk).Close());
    TrustedCa trust(Certificates().File("ca.crt"));
    net::HttpClient client;
    const PostOutcome outcome =
        PostTo(client, "https://localhost:" + std::to_string(server.Port()) + "/");
    EXPECT_EQ(outcome.failure.rfind("The secure connection to \"localhost\" failed: ", 0), 0u)
        << outcome.failure;
}

struct TunnelCase {
    std::string label;
    std::string address;
    std::string connect;  // the request the proxy receives first
    std::string host;     // the Host header inside the tunnel
};

class Tunnel : public testing::TestWithParam<TunnelCase> {};

TEST_P(Tunnel, CarriesTheDirectRequestThroughConnect) {
    // The test proxy ends the tunnel itself, with a certificate for upload.example.
    Script proxy;
    proxy.ReadHead()
        .Send("HTTP/1.0 200 Connection established\r\n\r\n")
        .StartTls(Certificates().File("good.crt"), Certificates().File("good.key"))
        .ReadRequest()
        .Send(kOk);
    ScriptServer server(proxy);
    TrustedCa trust(Certificates().File("ca.crt"));
    net::HttpClient client;
    const PostOutcome outcome =
        PostTo(client, GetParam().address, "a=1",
               {.proxy = {"127.0.0.1", server.Port()}, .contentType = "text/plain"});
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.reply, "OK");
    EXPECT_EQ(server.Received(), GetParam().connect +
                                     "POST /up/load.asp?x=1 HTTP/1.0\r\nConnection: keep-alive\r\n"
                                     "Content-Type: text/plain\r\nContent-Length: 3\r\nHost: " +
                                     GetParam().host + "\r\n" + kTail + "\r\na=1");
}

INSTANTIATE_TEST_SUITE_P(
    Https, Tunnel,
    testing::Values(TunnelCase{"default_port", "https://upload.example/up/load.asp?x=1",
                               "CONNECT upload.example:443 HTTP/1.0\r\n"
                               "Host: upload.example:443\r\n"
                               "Proxy-Connection: keep-alive\r\n"
                               "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n",
                               "upload.example"},
                    TunnelCase{"other_port", "https://upload.example:8443/up/load.asp?x=1",
                               "CONNECT upload.example:8443 HTTP/1.0\r\n"
                               "Host: upload.example:8443\r\n"
                               "Proxy-Connection: keep-alive\r\n"
                               "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n",
                               "upload.example:8443"}),
    rows::Named());

TEST(Https, ProxyRefusingTheTunnelFailsWithItsStatusLine) {
    ScriptServer server(Script().ReadHead().Send("HTTP/1.0 403 Forbidden\r\n\r\n").Close());
    net::HttpClient client;
    EXPECT_EQ(
        PostTo(client, "https://upload.example/x", "a=1", {.proxy = {"127.0.0.1", server.Port()}})
            .failure,
        "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(client.ResponseText(), "HTTP/1.0 403 Forbidden");
}

}  // namespace
