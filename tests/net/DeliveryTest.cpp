// What reached the peer. The progress counts the body's bytes the peer has acknowledged, not
// those the system took to send; an abort resets the connection, so that the system sends no
// more of the request, and says so when the peer had acknowledged the whole body already.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tests/net/Posting.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TestCertificates.h"

namespace {

using rows::PrintTo;

using namespace std::chrono_literals;

constexpr std::size_t kWhole = static_cast<std::size_t>(-1);
// What the peer's receive buffer is set to; the system doubles it for its bookkeeping.
constexpr int kPeerBuffer = 64 * 1024;
// What may lie between the bytes the peer has read and those it acknowledged: its receive
// buffer, generously.
constexpr std::uint64_t kBufferSlack = 1024 * 1024;

// A peer on 127.0.0.1 with a small receive buffer. It reads the request's head and the first
// `first` bytes of its body, then reads nothing until let go; then it reads the rest of the
// body, answers "OK" once it has all of it, and reads on to the end of the stream. It records
// the body's bytes it read and how its stream ended.
class StallingReader {
  public:
    struct End {
        std::size_t bodyRead = 0;
        int error = 0;  // of the first read or write that failed; 0: the stream ended in order
    };

    explicit StallingReader(std::size_t first) : first_(first) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &kPeerBuffer, sizeof kPeerBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~StallingReader() {
        LetGo();
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    StallingReader(const StallingReader&) = delete;
    StallingReader& operator=(const StallingReader&) = delete;

    std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // Waits until it has read its first bytes and stopped reading.
    bool AwaitStalled() {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, 20s, [this] { return stalled_; });
    }
    void LetGo() {
        std::lock_guard guard(lock_);
        goOn_ = true;
        changed_.notify_all();
    }
    // Lets it go and waits until the stream has ended.
    End Finish() {
        LetGo();
        thread_.join();
        return end_;
    }

  private:
    void Serve() {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 20000) != 1) return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        const timeval limit{20, 0};  // a client that never ends its stream fails the test
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string head;
        std::size_t length = 0;
        while (head.find("\r\n\r\n") == std::string::npos && Read(fd, 1, &head)) {
        }
        if (const auto at = head.find("Content-Length: "); at != std::string::npos)
            length = std::stoull(head.substr(at + 16));
        while (end_.bodyRead < std::min(first_, length) &&
               Read(fd, std::min(first_, length) - end_.bodyRead)) {
        }
        {
            std::unique_lock lock(lock_);
            stalled_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return goOn_; });
        }
        while (end_.bodyRead < length && Read(fd, length - end_.bodyRead)) {
        }
        if (end_.bodyRead == length && end_.error == 0) {
            const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK";
            if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) end_.error = errno;
        }
        while (end_.error == 0 && Read(fd, 64 * 1024)) {
        }
        ::close(fd);
    }

    // Reads up to `most` bytes into `into`, or counts them as the body's; false at the end of
    // the stream or on failure.
    bool Read(int fd, std::size_t most, std::string* into = nullptr) {
        char buffer[64 * 1024];
        const ssize_t got = ::recv(fd, buffer, std::min(most, sizeof buffer), 0);
        if (got < 0 && errno == EINTR) return true;
        if (got < 0) end_.error = errno;
        if (got <= 0) return false;
        if (into)
            into->append(buffer, static_cast<std::size_t>(got));
        else
            end_.bodyRead += static_cast<std::size_t>(got);
        return true;
    }

    const std::size_t first_;
    int listener_ = -1;
    int port_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    bool stalled_ = false;
    bool goOn_ = false;
    End end_;
    std::thread thread_;
};

// The counts a Post reports, from its thread, for the test's.
class Counts {
  public:
    net::ProgressFn Fn() {
        return [this](std::uint64_t sent, std::uint64_t total) {
            std::lock_guard guard(lock_);
            sent_.push_back(sent);
            total_ = total;
            changed_.notify_all();
        };
    }
    // Waits until a count of at least `bytes` came.
    bool AwaitAtLeast(std::uint64_t bytes) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, 20s,
                                 [&] { return !sent_.empty() && sent_.back() >= bytes; });
    }
    std::uint64_t Highest() const {
        std::lock_guard guard(lock_);
        return sent_.empty() ? 0 : *std::max_element(sent_.begin(), sent_.end());
    }
    std::vector<std::uint64_t> All() const {
        std::lock_guard guard(lock_);
        return sent_;
    }

  private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::uint64_t> sent_;
    std::uint64_t total_ = 0;
};

struct Posted {
    std::string failure;
    FailureDetails details;
};

std::future<Posted> PostInBackground(net::HttpClient& client, const std::string& address,
                                     const MemoryStream& body, const net::ProgressFn& progress) {
    return std::async(std::launch::async, [&client, address, &body, progress] {
        Posted posted;
        MemoryStream reply;
        try {
            client.Post(address, body, reply, {}, progress);
        } catch (const UploadError& failure) {
            posted.failure = failure.what();
            posted.details = failure.Details();
        }
        return posted;
    });
}

class Progress : public testing::TestWithParam<bool> {};

TEST_P(Progress, KeepsToWhatThePeerAcknowledged) {
    const bool secure = GetParam();
    // Small enough that the system takes all of it at once, for a peer that reads a third.
    const std::string body(3 << 20, 'b');
    constexpr std::size_t kRead = 1 << 20;
    const auto stalled = std::make_shared<Gate>();
    Script script;
    if (secure) script.StartTls(Certificates().File("good.crt"), Certificates().File("good.key"));
    script.ReceiveBuffer(kPeerBuffer).ReadHead().ReadBody(kRead).WaitAt(stalled);
    ScriptServer server(script.ReadBody().Send(kOk).Close());
    TrustedCa trust(Certificates().File("ca.crt"));
    net::HttpClient client;
    Counts counts;
    const MemoryStream stream = BodyOf(body);
    auto post = PostInBackground(
        client,
        (secure ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(server.Port()) + "/",
        stream, counts.Fn());

    ASSERT_TRUE(stalled->AwaitReached());
    // The count catches up with what the peer read while the peer reads no more, and goes no
    // further than its buffer allows.
    EXPECT_TRUE(counts.AwaitAtLeast(kRead));
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(counts.Highest(), kRead + kBufferSlack);
    EXPECT_LT(counts.Highest(), body.size());

    stalled->Open();
    ASSERT_EQ(post.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(post.get().failure, "");
    const std::vector<std::uint64_t> all = counts.All();
    ASSERT_FALSE(all.empty());
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_EQ(all.back(), body.size());
}

INSTANTIATE_TEST_SUITE_P(Transports, Progress, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "tls" : "tcp"; });

class EarlySuccessThenReset : public testing::TestWithParam<bool> {};

// A service that answers "OK" early and then resets the connection has not got what the
// system still held for it: the wait for the acknowledgements ends at once, with an early
// success that is none.
TEST_P(EarlySuccessThenReset, EndsTheWaitForTheAcknowledgements) {
    const bool secure = GetParam();
    Script script;
    if (secure) script.StartTls(Certificates().File("good.crt"), Certificates().File("good.key"));
    script.ReceiveBuffer(kPeerBuffer).ReadHead().ReadBody(64 << 10).Send(kOk).Reset();
    ScriptServer server(script);
    TrustedCa trust(Certificates().File("ca.crt"));
    net::HttpClient client;
    const std::string body(1 << 20, 'b');
    MemoryStream reply;
    try {
        client.Post((secure ? "https://localhost:" : "http://127.0.0.1:") +
                        std::to_string(server.Port()) + "/",
                    BodyOf(body), reply, {.readTimeout = 20s});
        ADD_FAILURE() << "the post succeeded";
    } catch (const UploadError& failure) {
        EXPECT_EQ(failure.Kind(), FailureKind::EarlySuccess) << failure.what();
        EXPECT_LT(failure.Details().bodySent, body.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, EarlySuccessThenReset, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "tls" : "tcp"; });

struct AbortCase {
    std::string label;
    std::size_t bodySize;
    std::size_t peerReads;  // before it stalls
    bool delivered;         // what the failure says
};

class Stopping : public testing::TestWithParam<AbortCase> {};

TEST_P(Stopping, ResetsTheConnectionAndSaysWhetherThePeerHadTheBody) {
    const AbortCase& c = GetParam();
    const std::string body(c.bodySize, 'b');
    StallingReader peer(c.peerReads);
    net::HttpClient client;
    Counts counts;
    const MemoryStream stream = BodyOf(body);
    auto post = PostInBackground(client, peer.Address(), stream, counts.Fn());
    ASSERT_TRUE(peer.AwaitStalled());
    // The peer has acknowledged what it read: all of the body, or a part far from its end.
    ASSERT_TRUE(counts.AwaitAtLeast(std::min(c.peerReads, c.bodySize)));

    client.Abort();
    ASSERT_EQ(post.wait_for(10s), std::future_status::ready);
    const Posted posted = post.get();
    EXPECT_EQ(posted.failure, "Operation aborted.");
    EXPECT_EQ(posted.details.bodyDelivered, c.delivered);
    // The system sent no more of the body than the peer had before the stop: a reset ends it.
    const StallingReader::End end = peer.Finish();
    EXPECT_EQ(end.error, ECONNRESET);
    if (c.delivered)
        EXPECT_EQ(end.bodyRead, c.bodySize);
    else
        EXPECT_LT(end.bodyRead, c.bodySize);
}

INSTANTIATE_TEST_SUITE_P(Abort, Stopping,
                         testing::Values(
                             // The whole body lies in the system's buffers when the stop comes.
                             AbortCase{"WhileTheBodyIsQueued", 2 << 20, 256 << 10, false},
                             AbortCase{"WhileTheBodyIsWritten", 64 << 20, 256 << 10, false},
                             AbortCase{"OnceThePeerHadTheWholeBody", 2 << 20, kWhole, true}),
                         rows::Named());

struct ReplyCase {
    std::string label;
    std::string head;  // what the peer answers once it has the whole request
    bool delivered;
};

class StoppingInTheReply : public testing::TestWithParam<ReplyCase> {};

// Stopped while the answer's page comes: a service's success may have the upload; a proxy's
// 407 says that it forwarded nothing, however wholly it took the request.
TEST_P(StoppingInTheReply, SaysWhatTheAnswerSays) {
    const auto answered = std::make_shared<Gate>();
    ScriptServer proxy(Script()
                           .ReadRequest()
                           .Send(GetParam().head + "Content-Length: 100\r\n\r\n<html>")
                           .WaitAt(answered)
                           .Idle(20s));
    net::HttpClient client;
    net::PostSettings settings;
    settings.proxy = {"127.0.0.1", proxy.Port(), "bob", "pw"};
    Posted posted;
    auto post = std::async(std::launch::async, [&] {
        MemoryStream reply;
        try {
            client.Post("http://upload.example/up", BodyOf("a=1"), reply, settings);
        } catch (const UploadError& failure) {
            posted = {failure.what(), failure.Details()};
        }
    });
    ASSERT_TRUE(answered->AwaitReached());
    std::this_thread::sleep_for(500ms);  // for the client to read the head
    client.Abort();
    ASSERT_EQ(post.wait_for(10s), std::future_status::ready);
    answered->Open();
    EXPECT_EQ(posted.failure, "Operation aborted.");
    EXPECT_EQ(posted.details.bodyDelivered, GetParam().delivered);
}

INSTANTIATE_TEST_SUITE_P(Abort, StoppingInTheReply,
                         testing::Values(ReplyCase{"ServicesSuccess", "HTTP/1.1 200 OK\r\n", true},
                                         ReplyCase{"ProxysChallenge",
                                                   "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                                   "Proxy-Authenticate: Basic realm=\"r\"\r\n",
                                                   false}),
                         rows::Named());

const char* NameOf(net::Phase phase) {
    switch (phase) {
        case net::Phase::Resolve:
            return "Resolve";
        case net::Phase::Connect:
            return "Connect";
        case net::Phase::Tunnel:
            return "Tunnel";
        case net::Phase::Tls:
            return "Tls";
        case net::Phase::Send:
            return "Send";
        case net::Phase::Reply:
            return "Reply";
    }
    return "?";
}

struct PhaseCase {
    std::string label;
    std::function<std::vector<Script>()> scripts;  // one a connection
    bool secure;
    bool viaProxy;
    // The phases as they began, with "all" where the count reached the body's size.
    std::vector<std::string> told;
};

class Phases : public testing::TestWithParam<PhaseCase> {};

TEST_P(Phases, BeginInTheirOrderAndTheReplyOnceThePeerHasTheBody) {
    const PhaseCase& c = GetParam();
    ScriptServer server(c.scripts());
    TrustedCa trust(Certificates().File("ca.crt"));
    net::HttpClient client;
    net::PostSettings settings;
    if (c.viaProxy) settings.proxy = {"127.0.0.1", server.Port(), "bob", "pw"};
    const std::string body(5 << 20, 'b');
    std::vector<std::string> told;
    MemoryStream reply;
    client.Post(
        std::string(c.secure ? "https" : "http") + "://localhost:" + std::to_string(server.Port()) +
            "/",
        BodyOf(body), reply, settings,
        [&](std::uint64_t sent, std::uint64_t total) {
            if (sent == total) told.push_back("all");
        },
        [&](net::Phase phase) { told.push_back(NameOf(phase)); });
    EXPECT_EQ(reply.View(), "OK");
    EXPECT_EQ(told, c.told);
}

const std::string kChallenge =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"r\"\r\n"
    "Content-Length: 0\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, Phases,
    testing::Values(PhaseCase{"Direct",
                              [] { return std::vector<Script>{Script::Answer(kOk)}; },
                              false,
                              false,
                              {"Resolve", "Connect", "Send", "all", "Reply"}},
                    PhaseCase{"Secure",
                              [] { return std::vector<Script>{SecureAnswer()}; },
                              true,
                              false,
                              {"Resolve", "Connect", "Tls", "Send", "all", "Reply"}},
                    PhaseCase{"ThroughATunnel",
                              [] {
                                  return std::vector<Script>{
                                      Script()
                                          .ReadHead()
                                          .Send("HTTP/1.0 200 Connection established\r\n\r\n")
                                          .StartTls(Certificates().File("good.crt"),
                                                    Certificates().File("good.key"))
                                          .ReadRequest()
                                          .Send(kOk)};
                              },
                              true,
                              true,
                              {"Resolve", "Connect", "Tunnel", "Tls", "Send", "all", "Reply"}},
                    // The proxy's challenge to a body too large for the proxy to have kept count
                    // of: the body goes once more, on a new connection, counted anew.
                    PhaseCase{"AProxysChallenge",
                              [] {
                                  return std::vector<Script>{
                                      Script().ReadRequest().Send(kChallenge),
                                      Script().ReadRequest().Send(kOk)};
                              },
                              false,
                              true,
                              {"Resolve", "Connect", "Send", "all", "Reply", "Resolve", "Connect",
                               "Send", "all", "Reply"}}),
    rows::Named());

// An abort as the TLS handshake begins, with a peer that never answers: the handshake's first
// step may start on the socket after the abort's cancel, and the stop must not wait for the
// peer to speak.
TEST(Stopping, AsTheHandshakeBeginsEndsAtOnceWithASilentPeer) {
    ScriptServer server(Script().Idle(std::chrono::seconds(30)));
    TrustedCa trust(Certificates().File("ca.crt"));
    net::HttpClient client;
    net::PostSettings settings;
    settings.connectTimeout = std::chrono::seconds(30);
    MemoryStream reply;
    std::optional<UploadError> failure;
    const auto start = std::chrono::steady_clock::now();
    try {
        client.Post("https://127.0.0.1:" + std::to_string(server.Port()) + "/", BodyOf("a=1"),
                    reply, settings, {}, [&](net::Phase phase) {
                        if (phase == net::Phase::Tls) client.Abort();
                    });
    } catch (const UploadError& e) {
        failure = e;
    }

    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Kind(), FailureKind::Aborted) << failure->what();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
