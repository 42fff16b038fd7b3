// The whole request as it reaches the server or the proxy, byte for byte.
#include <gtest/gtest.h>

#include <regex>

#include "tests/e2e/Fixtures.h"
#include "tests/support/ScriptServer.h"

namespace {

const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK";

std::string BoundaryOf(const std::string& request) {
    std::smatch m;
    const std::regex re("Content-Type: multipart/form-data; boundary=(-{27}[0-9]{15})\r\n");
    return std::regex_search(request, m, re) ? m[1].str() : "<no boundary>";
}

// The body the service must get, written out independently of the program's writer.
std::string ExpectedBody(const std::string& b, const DailyFiles& f) {
    const auto file = [&](const std::string& name, const std::string& path,
                          const std::string& bytes) {
        return "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"" + name +
               "\"; filename=\"" + path + "\"\r\nContent-Length: " + std::to_string(bytes.size()) +
               "\r\nContent-Type: text/plain\r\n\r\n" + bytes;
    };
    return "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"coduser\"\r\n\r\ndemo" +
           "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\npw" +
           file("stock", f.stock, f.stockBytes) + file("delivery", f.delivery, f.deliveryBytes) +
           file("openorder", f.openOrders, f.openOrdersBytes) + "\r\n--" + b + "--\r\n";
}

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

TEST(Request, DirectIsTheExactHeadAndBody) {
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    InstalledProgram program;

    const RunResult run =
        Upload(program, files, server.Address("/uploadmanager/ricevifile.asp?day=1#top"));

    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string got = server.Received();
    const std::string b = BoundaryOf(got);
    const std::string body = ExpectedBody(b, files);
    EXPECT_EQ(got, Head("POST /uploadmanager/ricevifile.asp?day=1 HTTP/1.0", "Connection",
                        "127.0.0.1:" + std::to_string(server.Port()), b, body.size()) +
                       body);
}

TEST(Request, OnTheDefaultPortHasAHostWithoutPort) {
    // Port 80 itself cannot be bound here; a proxy sees the same Host header the origin would.
    ScriptServer proxy(Script::Answer(kOk));
    DailyFiles files;
    InstalledProgram program;

    const RunResult run = Upload(program, files, "http://upload.example.com\\dir\\in.asp",
                                 {"-ps", "127.0.0.1", "-pp", std::to_string(proxy.Port())});

    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string got = proxy.Received();
    const std::string b = BoundaryOf(got);
    const std::string body = ExpectedBody(b, files);
    EXPECT_EQ(got, Head("POST http://upload.example.com/dir/in.asp HTTP/1.0", "Proxy-Connection",
                        "upload.example.com", b, body.size()) +
                       body);
}

TEST(Request, ThroughAProxyNamesTheAbsoluteAddress) {
    ScriptServer proxy(Script::Answer(kOk));
    DailyFiles files;
    InstalledProgram program;

    const RunResult run = Upload(program, files, "http://127.0.0.1:8123/up/ricevi.asp?a=b",
                                 {"-ps", "127.0.0.1", "-pp", std::to_string(proxy.Port())});

    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string got = proxy.Received();
    const std::string b = BoundaryOf(got);
    const std::string body = ExpectedBody(b, files);
    EXPECT_EQ(got, Head("POST http://127.0.0.1:8123/up/ricevi.asp?a=b HTTP/1.0", "Proxy-Connection",
                        "127.0.0.1:8123", b, body.size()) +
                       body);
}

TEST(Request, ThroughTinyproxyReachesTheServerWithTheSameHeadersAndBody) {
    ScriptServer server(Script::Answer(kOk));
    Tinyproxy proxy;
    DailyFiles files;
    InstalledProgram program;

    const RunResult run = Upload(program, files, server.Address("/uploadmanager/ricevifile.asp"),
                                 {"-ps", "127.0.0.1", "-pp", std::to_string(proxy.port())});

    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string got = server.Received();
    const std::string b = BoundaryOf(got);
    const std::string body = ExpectedBody(b, files);
    ASSERT_GT(got.size(), body.size());
    EXPECT_TRUE(got.starts_with("POST /uploadmanager/ricevifile.asp HTTP/1."));
    EXPECT_EQ(got.substr(got.size() - body.size()), body);
    // The proxy writes its own Host and hop-by-hop headers; the end-to-end ones keep our order.
    EXPECT_NE(got.find("\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"),
              std::string::npos);
    std::size_t at = 0;
    for (const std::string& header :
         {"Content-Type: multipart/form-data; boundary=" + b,
          "Content-Length: " + std::to_string(body.size()), std::string("Accept: text/html, */*"),
          std::string("Accept-Encoding: identity"),
          std::string("User-Agent: Mozilla/3.0 (compatible; Indy Library)")}) {
        const std::size_t found = got.find("\r\n" + header + "\r\n", at);
        EXPECT_NE(found, std::string::npos) << header << "\n"
                                            << got.substr(0, got.size() - body.size());
        at = found == std::string::npos ? at : found;
    }
    EXPECT_EQ(got.find("Proxy-Connection"), std::string::npos);
}

}  // namespace
