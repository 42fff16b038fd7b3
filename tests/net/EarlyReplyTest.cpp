// A reply that comes while the body still goes out. A refusal ends the send at once and is
// the failure, whether the server then reads on, idles or closes; an interim "100" or an
// early success lets the whole body go out, over TCP and over TLS alike.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "tests/net/Posting.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TestCertificates.h"

namespace {

using rows::PrintTo;

using namespace std::chrono_literals;

const std::string kRefusal = "HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 0\r\n\r\n";

struct EarlyCase {
    const char* label;
    bool secure;
    // What the server does once it has read the request head.
    std::function<void(Script&)> afterHead;
    std::size_t bodySize;
    std::string failure;  // empty: the post succeeds with "OK"
    bool wholeBody;       // whether the server gets the whole body
};

class EarlyReply : public testing::TestWithParam<EarlyCase> {};

TEST_P(EarlyReply, EndsTheSendOnlyWhenItRefuses) {
    const EarlyCase& c = GetParam();
    Script script;
    if (c.secure) script.StartTls(Certificates().File("good.crt"), Certificates().File("good.key"));
    script.ReadHead();
    c.afterHead(script);
    ScriptServer server(script);
    TrustedCa trust(Certificates().File("ca.crt"));
    net::HttpClient client;
    // Far beyond how long any of these exchanges takes, far below the servers' idling.
    net::PostSettings settings;
    settings.readTimeout = 10s;

    const PostOutcome outcome = PostTo(client,
                                       (c.secure ? "https://localhost:" : "http://127.0.0.1:") +
                                           std::to_string(server.Port()) + "/u",
                                       std::string(c.bodySize, 'b'), settings);

    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.reply, c.failure.empty() ? "OK" : "");
    const std::string got = server.Received();
    const std::size_t headEnd = got.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    if (c.wholeBody)
        EXPECT_EQ(got.size() - headEnd - 4, c.bodySize);
    else
        EXPECT_LT(got.size() - headEnd - 4, c.bodySize);
}

void RefuseThenIdle(Script& s) {
    s.ReadBody(64 << 10).Send(kRefusal).Idle(60s);
}

void ContinueThenTakeAll(Script& s) {
    s.Send("HTTP/1.1 100 Continue\r\nX-Note: go on\r\n\r\n").ReadBody().Send(kOk).Close();
}

INSTANTIATE_TEST_SUITE_P(
    Table, EarlyReply,
    testing::Values(
        EarlyCase{"refusal_then_neither_reading_nor_closing", false, RefuseThenIdle, 64 << 20,
                  "HTTP/1.1 413 Request Entity Too Large", false},
        EarlyCase{"refusal_then_neither_reading_nor_closing_over_tls", true, RefuseThenIdle,
                  64 << 20, "HTTP/1.1 413 Request Entity Too Large", false},
        EarlyCase{"refusal_arriving_in_pieces", false,
                  [](Script& s) {
                      s.ReadBody(64 << 10)
                          .Send("HTTP/1.1 41")
                          .Idle(200ms)
                          .Send("3 Request Entity Too Large\r\n\r\n");
                      s.Idle(60s);
                  },
                  64 << 20, "HTTP/1.1 413 Request Entity Too Large", false},
        EarlyCase{"refusal_then_reading_on", false,
                  [](Script& s) { s.Send(kRefusal).ReadBody().Close(); }, 16 << 20,
                  "HTTP/1.1 413 Request Entity Too Large", false},
        EarlyCase{"interim_continue", false, ContinueThenTakeAll, 16 << 20, "", true},
        EarlyCase{"interim_continue_over_tls", true, ContinueThenTakeAll, 16 << 20, "", true},
        EarlyCase{"early_success", false, [](Script& s) { s.Send(kOk).ReadBody().Close(); },
                  16 << 20, "", true}),
    rows::Named());

}  // namespace
