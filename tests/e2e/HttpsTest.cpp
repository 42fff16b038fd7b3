// https uploads by the real program: directly and through tinyproxy's CONNECT tunnel, with
// the certificate checked against the trusted CA.
#include <gtest/gtest.h>

#include "tests/e2e/Fixtures.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TestCertificates.h"

namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK";

Script SecureAnswer(const std::string& certificate) {
    return Script()
        .StartTls(Certificates().File(certificate + ".crt"),
                  Certificates().File(certificate + ".key"))
        .ReadRequest()
        .Send(kOk)
        .Close();
}

std::string TrustOnly(const std::string& ca) {
    return "SSL_CERT_FILE=" + Certificates().File(ca);
}

TEST(Https, UploadSucceedsWhenTheServersCaIsTrusted) {
    ScriptServer server(SecureAnswer("good"));
    DailyFiles files;
    InstalledProgram program;
    const std::string address = "https://localhost:" + std::to_string(server.Port()) + "/upload";

    const RunResult run = Upload(program, files, address, {}, {TrustOnly("ca.crt")});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(program.log()), "OK");
    const std::string got = server.Received();
    EXPECT_TRUE(got.starts_with("POST /upload HTTP/1.0\r\nConnection: keep-alive\r\n")) << got;
    EXPECT_NE(got.find("\r\nHost: localhost:" + std::to_string(server.Port()) + "\r\n"),
              std::string::npos);
    EXPECT_NE(got.find(files.deliveryBytes), std::string::npos);
}

TEST(Https, UploadFailsClearlyWhenTheCaIsNotTrusted) {
    ScriptServer server(SecureAnswer("good"));
    DailyFiles files;
    InstalledProgram program;
    const std::string address = "https://localhost:" + std::to_string(server.Port()) + "/upload";

    const RunResult run = Upload(program, files, address, {}, {TrustOnly("other-ca.crt")});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, ErrorLine("daily-upload: upload to localhost port {port} failed: The "
                                 "certificate of \"localhost\" is not trusted: unable to get "
                                 "local issuer certificate.",
                                 address));
    EXPECT_EQ(ReadFile(program.log()), "");
    EXPECT_EQ(server.Received().find("POST"), std::string::npos);
}

TEST(Https, UploadThroughTinyproxyTunnelsToTheServer) {
    ScriptServer server(SecureAnswer("good"));
    Tinyproxy proxy;
    DailyFiles files;
    InstalledProgram program;
    const std::string address = "https://localhost:" + std::to_string(server.Port()) + "/upload";

    const RunResult run =
        Upload(program, files, address, {"-ps", "127.0.0.1", "-pp", std::to_string(proxy.port())},
               {TrustOnly("ca.crt")});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(program.log()), "OK");
    // Inside the tunnel the request has the direct form.
    EXPECT_TRUE(
        server.Received().starts_with("POST /upload HTTP/1.0\r\nConnection: keep-alive\r\n"));
}

}  // namespace
