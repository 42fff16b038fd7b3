// How far a failed Post came, and whether trying again could deliver the upload twice.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "net/HttpClient.h"
#include "tests/net/Posting.h"
#include "tests/support/Peers.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TestCertificates.h"

namespace {

using rows::PrintTo;

struct StageCase {
    const char* label;
    // The server on the far side (none: a port that refuses), and whether it is the proxy.
    std::function<std::unique_ptr<ScriptServer>()> server;
    bool secure;
    bool viaProxy;
    std::optional<Stage> stage;
    bool mayTryAgain;
    std::string address = {};  // instead of the server's
};

class Stages : public testing::TestWithParam<StageCase> {};

TEST_P(Stages, TellWhetherTheRequestCanHaveGoneOut) {
    const StageCase& c = GetParam();
    const std::unique_ptr<ScriptServer> server = c.server ? c.server() : nullptr;
    const int port = server ? server->Port() : FreeLoopbackPort();
    TrustedCa trust(Certificates().File("ca.crt"));
    net::HttpClient client;
    std::string address = c.address;
    if (address.empty()) {
        const int target = c.viaProxy ? FreeLoopbackPort() : port;
        address = std::string(c.secure ? "https" : "http") +
                  "://localhost:" + std::to_string(target) + "/u";
    }
    net::PostSettings settings;
    if (c.viaProxy) {
        settings.proxy.ProxyServer = "127.0.0.1";
        settings.proxy.ProxyPort = port;
    }
    MemoryStream reply;
    try {
        client.Post(address, BodyOf("a=1"), reply, settings);
        FAIL() << "the Post succeeded";
    } catch (const UploadError& failure) {
        EXPECT_EQ(failure.Stage(), c.stage) << failure.what();
        EXPECT_EQ(net::MayTryAgain(failure), c.mayTryAgain) << failure.what();
    }
}

std::function<std::unique_ptr<ScriptServer>()> Serving(std::function<Script()> script) {
    return [script] { return std::make_unique<ScriptServer>(script()); };
}

Script Tls() {
    return Script().StartTls(Certificates().File("good.crt"), Certificates().File("good.key"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Stages,
    testing::Values(
        StageCase{"host_not_found",
                  {},
                  false,
                  false,
                  Stage::Resolve,
                  true,
                  "http://nonexistent.invalid/u"},
        StageCase{"connection_refused", {}, false, false, Stage::Connect, true},
        StageCase{"proxy_refuses_the_connection", {}, true, true, Stage::Connect, true},
        StageCase{"proxy_refuses_the_tunnel", Serving([] {
                      return Script().ReadHead().Send(
                          "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
                  }),
                  true, true, Stage::Tunnel, true},
        StageCase{"peer_breaks_off_the_handshake", Serving([] { return Script().Close(); }), true,
                  false, Stage::Tls, true},
        StageCase{"peer_resets_the_handshake",
                  Serving([] { return Script().Idle(std::chrono::milliseconds(200)).Reset(); }),
                  true, false, Stage::Tls, true},
        StageCase{"certificate_for_another_name", Serving([] {
                      return Script().StartTls(Certificates().File("wrong.crt"),
                                               Certificates().File("wrong.key"));
                  }),
                  true, false, Stage::Tls, false},
        StageCase{"reset_once_the_request_was_read",
                  Serving([] { return Script().ReadRequest().Reset(); }), false, false,
                  Stage::Request, false},
        StageCase{"reset_inside_tls_after_the_request",
                  Serving([] { return Tls().ReadRequest().Reset(); }), true, false, Stage::Request,
                  false},
        StageCase{"http_error", Serving([] {
                      return Script::Answer("HTTP/1.0 503 Busy\r\nContent-Length: 0\r\n\r\n");
                  }),
                  false, false, Stage::Request, false},
        StageCase{"address_that_cannot_be_used",
                  {},
                  false,
                  false,
                  std::nullopt,
                  false,
                  "ftp://localhost/u"}),
    rows::Named());

}  // namespace
