// What reaches the server, byte for byte, directly and through a proxy.
#include <gtest/gtest.h>

#include <vector>

#include "net/RequestHead.h"
#include "net/Url.h"
#include "tests/net/Posting.h"
#include "tests/support/Placeholders.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"

namespace {

using rows::PrintTo;

const std::string kContentType = "multipart/form-data; boundary=---------------------------1234";
const std::string kTail =
    "Accept: text/html, */*\r\n"
    "Accept-Encoding: identity\r\n"
    "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";

std::string WithPort(const std::string& text, std::uint16_t port) {
    return Filled(text, {{"{port}", std::to_string(port)}});
}

struct RequestCase {
    std::string label;
    std::string address;  // "{port}" stands for the test server's port
    bool viaProxy;
    std::string expected;
};

class RequestBytes : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestBytes, MatchTheGoldenRequest) {
    const RequestCase& c = GetParam();
    ScriptServer server(Script::Answer(kOk));
    net::HttpClient client;
    net::PostSettings settings;
    settings.contentType = kContentType;
    if (c.viaProxy) settings.proxy = {"127.0.0.1", server.Port()};
    const PostOutcome outcome =
        PostTo(client, WithPort(c.address, server.Port()), "field=value", settings);
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(server.Received(), WithPort(c.expected, server.Port()));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestBytes,
    testing::Values(
        RequestCase{"direct_target_is_path_and_query",
                    "http://127.0.0.1:{port}/upload/ricevifile.asp?a=%41&b#fragment", false,
                    "POST /upload/ricevifile.asp?a=%41&b HTTP/1.0\r\n"
                    "Connection: keep-alive\r\n"
                    "Content-Type: " +
                        kContentType +
                        "\r\n"
                        "Content-Length: 11\r\n"
                        "Host: 127.0.0.1:{port}\r\n" +
                        kTail + "\r\nfield=value"},
        RequestCase{"direct_backslashes_sent_as_slashes", "http://127.0.0.1:{port}\\up\\load.asp",
                    false,
                    "POST /up/load.asp HTTP/1.0\r\n"
                    "Connection: keep-alive\r\n"
                    "Content-Type: " +
                        kContentType +
                        "\r\n"
                        "Content-Length: 11\r\n"
                        "Host: 127.0.0.1:{port}\r\n" +
                        kTail + "\r\nfield=value"},
        RequestCase{"proxy_gets_absolute_url_without_port_80",
                    "http://upload.example/uploadmanager/ricevifile.asp?x=1", true,
                    "POST http://upload.example/uploadmanager/ricevifile.asp?x=1 HTTP/1.0\r\n"
                    "Content-Type: " +
                        kContentType +
                        "\r\n"
                        "Content-Length: 11\r\n"
                        "Proxy-Connection: keep-alive\r\n"
                        "Host: upload.example\r\n" +
                        kTail + "\r\nfield=value"},
        RequestCase{"proxy_gets_absolute_url_with_other_port", "http://user:pw@upload.example:8080",
                    true,
                    "POST http://upload.example:8080/ HTTP/1.0\r\n"
                    "Content-Type: " +
                        kContentType +
                        "\r\n"
                        "Content-Length: 11\r\n"
                        "Proxy-Connection: keep-alive\r\n"
                        "Host: upload.example:8080\r\n" +
                        kTail + "\r\nfield=value"}),
    rows::Named());

// The answer to a proxy that asked who we are is the one header added to the heads above:
// right after Proxy-Connection, in the forwarded POST and in the CONNECT.
TEST(ProxyAuthorization, FollowsProxyConnection) {
    const net::Url url = net::ParseUrl("http://upload.example:8080/up?x=1");
    EXPECT_EQ(net::PostHead(url, {.viaProxy = true,
                                  .contentType = kContentType,
                                  .contentLength = 11,
                                  .cookies = "a=1",
                                  .proxyAuthorization = "Basic Ym9iOnB3"}),
              "POST http://upload.example:8080/up?x=1 HTTP/1.0\r\n"
              "Content-Type: " +
                  kContentType +
                  "\r\n"
                  "Content-Length: 11\r\n"
                  "Proxy-Connection: keep-alive\r\n"
                  "Proxy-Authorization: Basic Ym9iOnB3\r\n"
                  "Host: upload.example:8080\r\n" +
                  kTail + "Cookie: a=1\r\n\r\n");
    EXPECT_EQ(net::ConnectHead(net::ParseUrl("https://upload.example/up"), "Basic Ym9iOnB3"),
              "CONNECT upload.example:443 HTTP/1.0\r\n"
              "Host: upload.example:443\r\n"
              "Proxy-Connection: keep-alive\r\n"
              "Proxy-Authorization: Basic Ym9iOnB3\r\n"
              "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n");
    // Without a proxy there is nobody to answer: no such header.
    EXPECT_EQ(net::PostHead(url, {.viaProxy = false, .proxyAuthorization = "Basic Ym9iOnB3"})
                  .find("Proxy-Authorization"),
              std::string::npos);
}

TEST(Cookies, SecondPostCarriesWhatTheFirstReplySet) {
    ScriptServer server(std::vector<Script>{
        Script::Answer("HTTP/1.1 200 OK\r\nSet-Cookie: session=abc; Path=/\r\n"
                       "set-cookie: lang=it\r\nSet-Cookie: other=1; Path=/elsewhere\r\n"
                       "Content-Length: 2\r\n\r\nOK"),
        Script::Answer(kOk)});
    net::HttpClient client;
    ASSERT_EQ(PostTo(client, server.Address("/upload/send.asp")).failure, "");
    ASSERT_EQ(PostTo(client, server.Address("/upload/send.asp")).failure, "");
    EXPECT_EQ(server.Received(0).find("Cookie:"), std::string::npos);
    const std::string second = server.Received(1);
    EXPECT_NE(second.find(kTail + "Cookie: lang=it; session=abc\r\n\r\n"), std::string::npos)
        << second;
}

TEST(Progress, ReportsTheBodyAsItGoesOut) {
    ScriptServer server(Script::Answer(kOk));
    net::HttpClient client;
    const std::string body(3 * 1024 * 1024 + 7, 'x');
    std::vector<std::uint64_t> sent;
    MemoryStream reply;
    client.Post(server.Address(), BodyOf(body), reply, {},
                [&](std::uint64_t done, std::uint64_t total) {
                    EXPECT_EQ(total, body.size());
                    sent.push_back(done);
                });
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    EXPECT_EQ(sent.back(), body.size());
    EXPECT_EQ(server.Received().size(), server.Received().find("\r\n\r\n") + 4 + body.size());
}

}  // namespace
