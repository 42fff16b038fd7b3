#include "net/Connection.h"

#include <netdb.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <new>
#include <optional>
#include <thread>

#include "common/UploadError.h"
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

constexpr const char* kAborted = "Operation aborted.";
constexpr const char* kConnectTimedOut = "Connect timed out.";
constexpr const char* kReadTimedOut = "Read timed out.";
// The largest piece of the body handed to one write.
constexpr std::size_t kSlice = 8 * 1024 * 1024;
// The plaintext sealed into TLS records before they go to the socket in large writes.
constexpr std::size_t kSealBatch = 1024 * 1024;

// A write-only BIO that appends the records OpenSSL seals to a string of the sender's.
BIO* NewSealedRecordsBio(std::string& records) {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "sealed records");
        BIO_meth_set_write(m, [](BIO* bio, const char* data, int size) {
            static_cast<std::string*>(BIO_get_data(bio))
                ->append(data, static_cast<std::size_t>(size));
            return size;
        });
        BIO_meth_set_ctrl(m, [](BIO*, int command, long, void*) -> long {
            return command == BIO_CTRL_FLUSH ? 1 : 0;
        });
        return m;
    }();
    BIO* bio = BIO_new(method);
    if (bio == nullptr) return nullptr;
    BIO_set_data(bio, &records);
    BIO_set_init(bio, 1);
    return bio;
}

// sendfile cannot be told not to raise SIGPIPE, as send can: while the body goes out the
// signal is held back on this thread, and one raised meanwhile is taken before it is let
// through again.
class PipeSignalHeld {
  public:
    PipeSignalHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~PipeSignalHeld() {
        if (!pendingBefore_) {
            const timespec now{};
            while (sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

  private:
    sigset_t pipe_;
    sigset_t previous_;
    bool pendingBefore_ = false;
};

// The failures of sendfile that come from the connection rather than the file.
bool IsConnectionError(int error) {
    switch (error) {
        case EPIPE:
        case ECONNRESET:
        case ECONNABORTED:
        case ENOTCONN:
        case ETIMEDOUT:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ENETDOWN:
        case ENETRESET:
            return true;
        default:
            return false;
    }
}

UploadError ReadError(int error) {
    return UploadError(FailureKind::Input, std::string("Read error: ") + std::strerror(error),
                       SystemCause(error));
}

// A file that ends before its size: changed under the body (say so), or cut short.
[[noreturn]] void FileFellShort(const ByteStream& body) {
    body.ConfirmUnchanged();
    throw UploadError(FailureKind::Input, "Stream read error");
}

// Reads up to `into.size()` bytes of the file from `offset` on; fewer only at its end.
std::size_t ReadFileAt(int fd, std::span<std::byte> into, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < into.size()) {
        const ssize_t n =
            ::pread(fd, into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ReadError(errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace

Connection::Connection(const std::atomic<bool>& aborted, std::chrono::milliseconds connectTimeout,
                       std::chrono::milliseconds readTimeout)
    : aborted_(aborted), connectTimeout_(connectTimeout), readTimeout_(readTimeout), socket_(io_) {}

Connection::~Connection() {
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
    io_.restart();
    start([&result](const std::error_code& error, std::size_t bytes) {
        result.emplace(error, bytes);
    });
    const char* failure = nullptr;
    while (!result) {
        if (!failure) {
            if (aborted_)
                failure = kAborted;
            else if (Clock::now() >= deadline)
                failure = timeoutMessage;
            // Cancelled operations still complete; their handler must run before we leave.
            if (failure) {
                std::error_code ignored;
                socket_.cancel(ignored);
            }
        }
        if (failure)
            io_.run_one();
        else
            io_.run_one_until(deadline);
        if (io_.stopped()) io_.restart();
    }
    if (failure == kAborted) throw UploadError(FailureKind::Aborted, failure);
    if (failure)
        throw UploadError(FailureKind::Connection, failure,
                          std::make_error_code(std::errc::timed_out));
    return *result;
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

void Connection::Connect(const std::vector<asio::ip::tcp::endpoint>& endpoints,
                         Clock::time_point deadline) {
    std::error_code failure;
    for (const auto& endpoint : endpoints) {
        std::error_code ignored;
        socket_.close(ignored);
        socket_.open(endpoint.protocol(), failure);
        if (failure) continue;
        const auto [error, unused] = Await(
            [&](Handler done) {
                socket_.async_connect(endpoint, [done](const std::error_code& e) { done(e, 0); });
            },
            deadline, kConnectTimedOut);
        failure = error;
        if (!failure) {
            socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
            return;
        }
    }
    throw Failure(failure);
}

void Connection::StartTls(const std::string& host) {
    tlsHost_ = host;
    tlsContext_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    std::error_code ignored;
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

void Connection::ConfirmEnd() {
    if (truncated_)
        throw UploadError(FailureKind::Connection,
                          "The secure connection to \"" + tlsHost_ +
                              "\" ended without close_notify: the reply may be incomplete");
}

std::error_code Connection::Send(std::string_view head, const ByteStream& body,
                                 const ProgressFn& progress) {
    if (tls_) return SendSealed(head, body, progress);
    const std::vector<ByteStream::Piece> pieces = body.Pieces();
    const std::uint64_t total = body.Size();
    std::uint64_t bodySent = 0;
    const auto sent = [&](std::size_t bytes) {
        bodySent += bytes;
        if (progress && bytes > 0) progress(bodySent, total);
    };
    const PipeSignalHeld pipeSignalHeld;
    // While the body goes out, small writes wait for the next (Nagle): with no-delay, sendfile
    // pushes every piece on its own, and the files took half as long again on loopback.
    // Setting no-delay once more pushes the last bytes at once.
    std::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(false), ignored);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const ByteStream::Piece& piece = pieces[i];
        if (i > 0 && i + 1 == pieces.size()) body.ConfirmUnchanged();  // before the last bytes
        std::error_code error;
        if (piece.InMemory()) {
            error = SendBytes(head, piece.bytes, sent);
        } else if (body.CopiesWanted(i)) {
            std::vector<std::byte> block(kSealBatch);
            for (std::uint64_t offset = 0; !error && offset < piece.size;) {
                const std::size_t got = ReadFileAt(piece.fd,
                                                   std::span(block).first(std::min<std::uint64_t>(
                                                       piece.size - offset, block.size())),
                                                   offset);
                if (got == 0) FileFellShort(body);
                body.Copied(i, std::span(block).first(got));
                error = SendBytes(head, std::span(block).first(got), sent);
                offset += got;
            }
        } else {
            if (!head.empty()) error = SendBytes(head, {}, sent);
            if (!error) error = SendFile(piece.fd, piece.size, body, sent);
        }
        if (error) return error;
    }
    if (const std::error_code error = SendBytes(head, {}, sent)) return error;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    return {};
}

std::error_code Connection::SendBytes(std::string_view& head, std::span<const std::byte> bytes,
                                      const std::function<void(std::size_t)>& sent) {
    while (!head.empty() || !bytes.empty()) {
        const std::size_t slice = std::min(bytes.size(), kSlice);
        const std::array<asio::const_buffer, 2> pieces = {asio::buffer(head.data(), head.size()),
                                                          asio::buffer(bytes.data(), slice)};
        const auto [error, written] =
            Await([&](Handler done) { socket_.async_write_some(pieces, std::move(done)); },
                  Clock::now() + readTimeout_, kReadTimedOut);
        if (error) return error;
        const std::size_t ofHead = std::min(written, head.size());
        head.remove_prefix(ofHead);
        bytes = bytes.subspan(written - ofHead);
        sent(written - ofHead);
    }
    return {};
}

std::error_code Connection::SendFile(int fd, std::uint64_t size, const ByteStream& body,
                                     const std::function<void(std::size_t)>& sent) {
    std::error_code ignored;
    socket_.native_non_blocking(true, ignored);
    off_t offset = 0;
    while (static_cast<std::uint64_t>(offset) < size) {
        if (aborted_) throw UploadError(FailureKind::Aborted, kAborted);
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kSlice));
        const ssize_t n = ::sendfile(socket_.native_handle(), fd, &offset, count);
        if (n > 0) {
            sent(static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) FileFellShort(body);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
            const auto [error, unused] = Await(
                [&](Handler done) {
                    socket_.async_wait(asio::socket_base::wait_write,
                                       [done](const std::error_code& e) { done(e, 0); });
                },
                Clock::now() + readTimeout_, kReadTimedOut);
            if (error) return error;
            continue;
        }
        if (IsConnectionError(errno)) return {errno, asio::error::get_system_category()};
        if (errno != EINVAL && errno != ENOSYS) throw ReadError(errno);
        // A file the kernel cannot splice: read it in blocks instead.
        std::vector<std::byte> block(kSealBatch);
        std::string_view noHead;
        while (static_cast<std::uint64_t>(offset) < size) {
            const std::size_t got = ReadFileAt(
                fd, std::span(block).first(std::min<std::uint64_t>(size - offset, block.size())),
                static_cast<std::uint64_t>(offset));
            if (got == 0) FileFellShort(body);
            if (const std::error_code error = SendBytes(noHead, std::span(block).first(got), sent))
                return error;
            offset += static_cast<off_t>(got);
        }
    }
    return {};
}

std::error_code Connection::SendSealed(std::string_view head, const ByteStream& body,
                                       const ProgressFn& progress) {
    // Through Asio's stream every record of 16 KiB costs a system call and a pass of the
    // event loop. Instead OpenSSL seals a batch of records into memory, which then goes to
    // the socket in large writes; Asio's own BIO is put back before anything is read.
    SSL* ssl = tls_->native_handle();
    std::string records;
    records.reserve(kSealBatch + kSealBatch / 16);
    BIO* sealed = NewSealedRecordsBio(records);
    if (sealed == nullptr) throw std::bad_alloc();
    BIO* wire = SSL_get_wbio(ssl);
    BIO_up_ref(wire);
    SSL_set0_wbio(ssl, sealed);
    struct RestoreWire {
        SSL* ssl;
        BIO* wire;
        ~RestoreWire() { SSL_set0_wbio(ssl, wire); }
    } restore{ssl, wire};

    const auto seal = [&](const void* data, std::size_t size) -> std::error_code {
        while (size > 0) {
            std::size_t written = 0;
            if (SSL_write_ex(ssl, data, size, &written) != 1) {
                if (const unsigned long code = ERR_get_error())
                    return {static_cast<int>(code), asio::error::get_ssl_category()};
                return asio::ssl::error::unspecified_system_error;
            }
            data = static_cast<const char*>(data) + written;
            size -= written;
        }
        return {};
    };
    const std::uint64_t total = body.Size();
    std::uint64_t bodySealed = 0;
    std::uint64_t bodyReported = 0;
    // Writes the records sealed so far to the socket.
    const auto flush = [&]() -> std::error_code {
        for (std::size_t sent = 0; sent < records.size();) {
            const auto [error, written] = Await(
                [&](Handler done) {
                    socket_.async_write_some(
                        asio::buffer(records.data() + sent, records.size() - sent),
                        std::move(done));
                },
                Clock::now() + readTimeout_, kReadTimedOut);
            if (error) return error;
            sent += written;
        }
        records.clear();
        if (progress && bodySealed > bodyReported) progress(bodySealed, total);
        bodyReported = bodySealed;
        return {};
    };
    const auto sealBody = [&](std::span<const std::byte> bytes) -> std::error_code {
        if (const std::error_code error = seal(bytes.data(), bytes.size())) return error;
        bodySealed += bytes.size();
        return records.size() >= kSealBatch ? flush() : std::error_code();
    };

    if (const std::error_code error = seal(head.data(), head.size())) return error;
    const std::vector<ByteStream::Piece> pieces = body.Pieces();
    std::vector<std::byte> block;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const ByteStream::Piece& piece = pieces[i];
        if (i > 0 && i + 1 == pieces.size()) body.ConfirmUnchanged();  // before the last bytes
        if (piece.InMemory()) {
            for (auto rest = piece.bytes; !rest.empty();) {
                const std::size_t take = std::min(rest.size(), kSealBatch);
                if (const std::error_code error = sealBody(rest.first(take))) return error;
                rest = rest.subspan(take);
            }
            continue;
        }
        block.resize(kSealBatch);
        for (std::uint64_t offset = 0; offset < piece.size;) {
            const std::size_t got = ReadFileAt(
                piece.fd,
                std::span(block).first(std::min<std::uint64_t>(piece.size - offset, block.size())),
                offset);
            if (got == 0) FileFellShort(body);
            body.Copied(i, std::span(block).first(got));
            if (const std::error_code error = sealBody(std::span(block).first(got))) return error;
            offset += got;
        }
    }
    return flush();
}

void Connection::LimitReply(std::chrono::milliseconds limit) {
    replyDeadline_ = Clock::now() + limit;
}

std::size_t Connection::ReadSome(std::span<char> into) {
    const auto [error, got] = Await(
        [&](Handler done) {
            const auto buffer = asio::buffer(into.data(), into.size());
            if (tls_)
                tls_->async_read_some(buffer, std::move(done));
            else
                socket_.async_read_some(buffer, std::move(done));
        },
        std::min(Clock::now() + readTimeout_, replyDeadline_), kReadTimedOut);
    if (error == asio::error::eof) return 0;
    if (error == asio::ssl::error::stream_truncated) {
        truncated_ = true;
        return 0;
    }
    if (error) throw Failure(error);
    return got;
}

}  // namespace net
