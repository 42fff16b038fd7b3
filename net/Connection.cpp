#include "net/Connection.h"

#include <netdb.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <optional>
#include <thread>

#include "common/UploadError.h"
#include "net/CaCertificates.h"
#include "net/SocketError.h"

namespace net {

// Name resolution runs on a thread of its own: getaddrinfo cannot be interrupted, and an
// abort or a time-out must not wait for it. The thread owns its share of this state.
struct Connection::Resolution {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    bool found = false;
    std::vector<asio::ip::tcp::endpoint> endpoints;
};

namespace {

constexpr const char* kConnectTimedOut = "Connect timed out.";
}  // namespace

Connection::Connection(const std::atomic<bool>& aborted, std::chrono::milliseconds connectTimeout,
                       std::chrono::milliseconds readTimeout)
    : aborted_(aborted), connectTimeout_(connectTimeout), readTimeout_(readTimeout), socket_(io_) {}

Connection::~Connection() {
    CancelAll();
    std::error_code ignored;
    socket_.close(ignored);
}

void Connection::Wake() {
    asio::post(io_, [] {});
    std::lock_guard guard(resolvingLock_);
    if (resolving_) {
        std::lock_guard stateGuard(resolving_->lock);
        resolving_->changed.notify_all();
    }
}

std::pair<std::error_code, std::size_t> Connection::Await(const std::function<void(Handler)>& start,
                                                          Clock::time_point deadline,
                                                          const char* timeoutMessage) {
    std::optional<std::pair<std::error_code, std::size_t>> result;
    ++pending_;
    start([this, &result](const std::error_code& error, std::size_t bytes) {
        --pending_;
        result.emplace(error, bytes);
    });
    RunUntil([&] { return result.has_value(); }, deadline, timeoutMessage);
    return *result;
}

void Connection::RunUntil(const std::function<bool()>& done, Clock::time_point deadline,
                          const char* timeoutMessage, Clock::duration recheck) {
    while (!done()) {
        const auto now = Clock::now();
        const char* failure = aborted_ ? kAborted : now >= deadline ? timeoutMessage : nullptr;
        if (failure) {
            CancelAll();
            if (failure == kAborted) throw UploadError(FailureKind::Aborted, failure);
            throw UploadError(FailureKind::Connection, failure,
                              std::make_error_code(std::errc::timed_out));
        }
        if (io_.stopped()) io_.restart();
        io_.run_one_until(now + std::min<Clock::duration>(deadline - now, recheck));
    }
}

void Connection::CancelAll() {
    std::error_code ignored;
    socket_.cancel(ignored);
    for (const auto& attempt : racing_) attempt->cancel(ignored);
    // Cancelled operations still complete; their handlers must run before we go on.
    while (pending_ > 0) {
        if (io_.stopped()) io_.restart();
        io_.run_one();
    }
}

void Connection::LookUp(const std::shared_ptr<Resolution>& state, const std::string& host,
                        std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    std::vector<asio::ip::tcp::endpoint> endpoints;
    for (const addrinfo* entry = list; status == 0 && entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            endpoints.emplace_back(asio::ip::address_v4(ntohl(address->sin_addr.s_addr)), port);
        } else if (entry->ai_family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), address->sin6_addr.s6_addr, bytes.size());
            endpoints.emplace_back(asio::ip::address_v6(bytes, address->sin6_scope_id), port);
        }
    }
    if (list) ::freeaddrinfo(list);
    std::lock_guard guard(state->lock);
    state->endpoints = std::move(endpoints);
    state->found = !state->endpoints.empty();
    state->done = true;
    state->changed.notify_all();
}

std::vector<asio::ip::tcp::endpoint> Connection::Resolve(const std::string& host,
                                                         std::uint16_t port,
                                                         Clock::time_point deadline) {
    std::error_code notNumeric;
    const auto address = asio::ip::make_address(host, notNumeric);
    if (!notNumeric) return {asio::ip::tcp::endpoint(address, port)};

    auto state = std::make_shared<Resolution>();
    {
        std::lock_guard guard(resolvingLock_);
        resolving_ = state;
    }
    std::thread([state, host, port] { LookUp(state, host, port); }).detach();
    std::unique_lock wait(state->lock);
    state->changed.wait_until(wait, deadline, [&] { return state->done || aborted_; });
    const bool done = state->done;
    wait.unlock();
    {
        std::lock_guard guard(resolvingLock_);
        resolving_.reset();
    }
    if (aborted_) throw UploadError(FailureKind::Aborted, kAborted);
    if (!done)
        throw UploadError(FailureKind::Connection, kConnectTimedOut,
                          std::make_error_code(std::errc::timed_out));
    if (!state->found)
        throw UploadError(FailureKind::Connection, HostNotFoundMessage(), Cause::HostNotFound);
    return std::move(state->endpoints);
}

std::vector<asio::ip::tcp::endpoint> InterleaveFamilies(
    std::span<const asio::ip::tcp::endpoint> endpoints) {
    std::vector<asio::ip::tcp::endpoint> first;
    std::vector<asio::ip::tcp::endpoint> second;
    for (const auto& endpoint : endpoints)
        (endpoint.protocol() == endpoints.front().protocol() ? first : second).push_back(endpoint);
    std::vector<asio::ip::tcp::endpoint> order;
    for (std::size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
        if (i < first.size()) order.push_back(first[i]);
        if (i < second.size()) order.push_back(second[i]);
    }
    return order;
}

// The attempts of one Connect. Every handler has run before Connect returns: the winner's
// cancels the rest, a time-out or an abort cancels all, and nothing is left when all failed.
struct Connection::Race {
    std::vector<asio::ip::tcp::endpoint> order;
    Clock::time_point nextStart;
    std::optional<std::size_t> winner;
    std::size_t started = 0;
    std::size_t failed = 0;
    std::error_code last;
};

void Connection::Connect(const std::vector<asio::ip::tcp::endpoint>& endpoints,
                         Clock::time_point deadline) {
    if (endpoints.empty())
        throw UploadError(FailureKind::Connection, HostNotFoundMessage(), Cause::HostNotFound);
    Race race{.order = InterleaveFamilies(endpoints), .nextStart = Clock::now()};
    struct CloseTheOthers {
        Connection& connection;
        ~CloseTheOthers() { connection.racing_.clear(); }
    } closeTheOthers{*this};
    try {
        RunRace(race, deadline);
    } catch (UploadError& failure) {
        if (failure.Kind() == FailureKind::Connection && race.started > 1)
            failure.SetAddressesTried(static_cast<int>(race.started));
        throw;
    }
    if (!race.winner) {
        UploadError failure = Failure(race.last);
        if (race.started > 1) failure.SetAddressesTried(static_cast<int>(race.started));
        throw failure;
    }
    socket_ = std::move(*racing_[*race.winner]);
    CancelAll();
    std::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
}

void Connection::RunRace(Race& race, Clock::time_point deadline) {
    while (!race.winner) {
        const bool more = race.started < race.order.size();
        if (more && Clock::now() >= race.nextStart) {
            StartAttempt(race);
            continue;
        }
        if (race.failed == race.started) {
            if (!more) return;
            race.nextStart = Clock::now();
            continue;
        }
        const std::size_t failedBefore = race.failed;
        RunUntil(
            [&] {
                return race.winner || race.failed != failedBefore ||
                       (more && Clock::now() >= race.nextStart);
            },
            deadline, kConnectTimedOut,
            more ? Clock::duration(race.nextStart - Clock::now())
                 : Clock::duration(std::chrono::hours(1)));
        if (race.failed != failedBefore) race.nextStart = Clock::now();
    }
}

void Connection::StartAttempt(Race& race) {
    const std::size_t index = race.started++;
    race.nextStart = Clock::now() + kAttemptDelay;
    auto& attempt = *racing_.emplace_back(std::make_unique<asio::ip::tcp::socket>(io_));
    std::error_code opened;
    attempt.open(race.order[index].protocol(), opened);
    if (opened) {  // this family is not to be had here: on to the next at once
        ++race.failed;
        race.last = opened;
        race.nextStart = Clock::now();
        return;
    }
    ++pending_;
    attempt.async_connect(race.order[index], [this, index, &race](const std::error_code& error) {
        --pending_;
        if (!error) {
            if (!race.winner) race.winner = index;
        } else {
            ++race.failed;
            race.last = error;
        }
    });
}

void Connection::StartTls(const std::string& host, const CaCertificates* trusted) {
    tlsHost_ = host;
    tlsContext_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    std::error_code ignored;
    if (trusted)
        trusted->TrustIn(tlsContext_->native_handle());
    else
        tlsContext_->set_default_verify_paths(ignored);  // no store at all fails every chain below
    tlsContext_->set_verify_mode(asio::ssl::verify_peer);
    tls_ = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket&>>(socket_, *tlsContext_);

    SSL* ssl = tls_->native_handle();
    std::error_code notNumeric;
    asio::ip::make_address(host, notNumeric);
    // The names are those of the subject alternative names only, as browsers check them:
    // a certificate that has none matches no name, whatever its common name says.
    X509_VERIFY_PARAM_set_hostflags(SSL_get0_param(ssl), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT |
                                                             X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (notNumeric) {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        SSL_set1_host(ssl, host.c_str());
    } else {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    }

    const auto [error, unused] = Await(
        [&](Handler done) {
            tls_->async_handshake(asio::ssl::stream_base::client,
                                  [done](const std::error_code& e) { done(e, 0); });
        },
        Clock::now() + connectTimeout_, kConnectTimedOut);
    if (!error) return;
    const long verification = SSL_get_verify_result(ssl);
    if (verification != X509_V_OK)
        throw UploadError(FailureKind::Connection,
                          "The certificate of \"" + host +
                              "\" is not trusted: " + X509_verify_cert_error_string(verification),
                          Cause::UntrustedCertificate);
    throw Failure(error);
}

UploadError Connection::Failure(const std::error_code& error) const {
    // Asio keeps the system's error numbers in a category of its own.
    const std::error_code cause =
        error.category() == asio::error::get_system_category() ? SystemCause(error.value()) : error;
    return UploadError(FailureKind::Connection, Describe(error), cause);
}

std::string Connection::Describe(const std::error_code& error) const {
    if (tls_ && error.category() != asio::error::get_system_category()) {
        std::string reason =
            error == asio::error::eof ? "the server closed the connection" : error.message();
        return "The secure connection to \"" + tlsHost_ + "\" failed: " + reason;
    }
    return SocketErrorMessage(error);
}

bool Connection::PeerClosed() {
    char byte = 0;
    const ssize_t got = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void Connection::ConfirmEnd() {
    if (truncated_)
        throw UploadError(FailureKind::Connection,
                          "The secure connection to \"" + tlsHost_ +
                              "\" ended without close_notify: the reply may be incomplete");
}

void Connection::LimitReply(std::chrono::milliseconds limit) {
    replyDeadline_ = Clock::now() + limit;
}

std::size_t Connection::ReadSome(std::span<char> into) {
    const auto deadline = std::min(Clock::now() + readTimeout_, replyDeadline_);
    // The watch of the send reads on until the reply begins.
    if (watching_) RunUntil([this] { return !watching_; }, deadline, kReadTimedOut);
    if (!early_.empty()) {
        const std::size_t count = std::min(into.size(), early_.size());
        early_.copy(into.data(), count);
        early_.erase(0, count);
        return count;
    }
    if (earlyEnd_) return EndOfRead(earlyEnd_);
    const auto [error, got] = Await(
        [&](Handler done) {
            const auto buffer = asio::buffer(into.data(), into.size());
            if (tls_)
                tls_->async_read_some(buffer, std::move(done));
            else
                socket_.async_read_some(buffer, std::move(done));
        },
        deadline, kReadTimedOut);
    if (error) return EndOfRead(error);
    return got;
}

std::size_t Connection::EndOfRead(const std::error_code& error) {
    if (error == asio::error::eof) return 0;
    if (error == asio::ssl::error::stream_truncated) {
        truncated_ = true;
        return 0;
    }
    throw Failure(error);
}

}  // namespace net
