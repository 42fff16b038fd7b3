// The whole request as it reaches the server or the proxy, byte for byte.
#include <gtest/gtest.h>

#include "tests/e2e/Fixtures.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"

namespace {

using rows::PrintTo;

// The value of `connection` picks both the header and its place: "Connection" goes straight after
// the request line, "Proxy-Connection" after Content-Length, and another value leaves both out.
// The text ends with the blank line, so a body can be appended as it is, and `length` must be that
// body's size in bytes.
std::string Head(const std::string& requestLine, const std::string& connection,
                 const std::string& host, const std::string& boundary, std::size_t length) {
    return requestLine + "\r\n" + (connection == "Connection" ? "Connection: keep-alive\r\n" : "") +
           "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n" +
           "Content-Length: " + std::to_string(length) + "\r\n" +
           (connection == "Proxy-Connection" ? "Proxy-Connection: keep-alive\r\n" : "") +
           "Host: " + host + "\r\n" + "Accept: text/html, */*\r\n" +
           "Accept-Encoding: identity\r\n" +
           "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";
}

// One row: where the program posts (given the capture server's port), whether the capture
// server stands in as the proxy, and the head it must receive.
struct ExactCase {
    const char* label;
    // A function, since the port is known once the test's server listens, not when this table is
    // built. The proxy rows ignore it here: their port goes to -pp instead.
    std::string (*address)(const std::string& port);
    bool viaProxy;
    std::string (*requestLine)(const std::string& port);
    const char* connectionHeader;
    std::string (*host)(const std::string& port);
};

const ExactCase kExactCases[] = {
    {"direct",
     [](const std::string& port) {
         return "http://127.0.0.1:" + port + "/uploadmanager/ricevifile.asp?day=1#top";
     },
     false,
     [](const std::string&) {
         // The query stays in the request line while "#top" is dropped, as a fragment is not part
         // of what a client sends.
         return std::string("POST /uploadmanager/ricevifile.asp?day=1 HTTP/1.0");
     },
     "Connection", [](const std::string& port) { return "127.0.0.1:" + port; }},
    // Port 80 itself cannot be bound here; a proxy sees the same Host header the origin would.
    {"on_the_default_port_host_has_no_port",
     [](const std::string&) { return std::string("http://upload.example.com\\dir\\in.asp"); }, true,
     [](const std::string&) {
         // The backslashes of the address come out as slashes: \dir\in.asp is asked for as
         // /dir/in.asp.
         return std::string("POST http://upload.example.com/dir/in.asp HTTP/1.0");
     },
     "Proxy-Connection", [](const std::string&) { return std::string("upload.example.com"); }},
    {"through_a_proxy_names_the_absolute_address",
     [](const std::string&) { return std::string("http://127.0.0.1:8123/up/ricevi.asp?a=b"); },
     true,
     [](const std::string&) {
         return std::string("POST http://127.0.0.1:8123/up/ricevi.asp?a=b HTTP/1.0");
     },
     "Proxy-Connection", [](const std::string&) { return std::string("127.0.0.1:8123"); }},
};

class ExactRequest : public testing::TestWithParam<ExactCase> {};

// The boundary is not known beforehand, so it is read out of the received bytes and the expected
// request is rebuilt around it. One comparison then covers the head, the body and a Content-Length
// that must equal the rebuilt body's size.
TEST_P(ExactRequest, IsTheExactHeadAndBody) {
    const ExactCase& c = GetParam();
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    ProgramCopy program;
    const std::string port = std::to_string(server.Port());

    std::vector<std::string> proxy;
    if (c.viaProxy) proxy = {"-ps", "127.0.0.1", "-pp", port};
    const RunResult run = Upload(program, files, c.address(port), proxy);

    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string got = server.Received();
    const std::string b = BoundaryOf(got);
    const std::string body = ExpectedBody(b, files);
    EXPECT_EQ(got,
              Head(c.requestLine(port), c.connectionHeader, c.host(port), b, body.size()) + body);
}

INSTANTIATE_TEST_SUITE_P(Request, ExactRequest, testing::ValuesIn(kExactCases), rows::Named());

TEST(Request, ThroughTinyproxyReachesTheServerWithTheSameHeadersAndBody) {
    ScriptServer server(Script::Answer(kOk));
    Tinyproxy proxy;
    DailyFiles files;
    ProgramCopy program;

    const RunResult run = Upload(program, files, server.Address("/uploadmanager/ricevifile.asp"),
                                 {"-ps", "127.0.0.1", "-pp", std::to_string(proxy.Port())});

    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string got = server.Received();
    const std::string b = BoundaryOf(got);
    const std::string body = ExpectedBody(b, files);
    // The sizes are unsigned: with fewer bytes received than the body has, the subtractions below
    // would wrap round and substr would throw, so the test stops here.
    ASSERT_GT(got.size(), body.size());
    // The minor version is left open, as the proxy writes its own request line.
    EXPECT_TRUE(got.starts_with("POST /uploadmanager/ricevifile.asp HTTP/1."));
    EXPECT_EQ(got.substr(got.size() - body.size()), body);
    // The proxy writes its own Host and hop-by-hop headers; the end-to-end ones keep our order.
    EXPECT_NE(got.find("\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"),
              std::string::npos);
    std::size_t at = 0;
    // The list's element type is deduced, which needs elements of one type; the bare literals are
    // therefore wrapped in std::string like the concatenated ones.
    for (const std::string& header :
         {"Content-Type: multipart/form-data; boundary=" + b,
          "Content-Length: " + std::to_string(body.size()), std::string("Accept: text/html, */*"),
          std::string("Accept-Encoding: identity"),
          std::string("User-Agent: Mozilla/3.0 (compatible; Indy Library)")}) {
        const std::size_t found = got.find("\r\n" + header + "\r\n", at);
        EXPECT_NE(found, std::string::npos) << header << "\n"
                                            << got.substr(0, got.size() - body.size());
        // The next search starts at the CRLF in front of the header just found. The CRLF that ends
        // one header also begins the next, so starting behind it would miss a direct neighbour.
        // After a miss the old position stays, and the remaining headers are still checked.
        at = found == std::string::npos ? at : found;
    }
    EXPECT_EQ(got.find("Proxy-Connection"), std::string::npos);
}

}  // namespace
