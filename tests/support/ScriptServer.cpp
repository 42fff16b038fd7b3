/*
 * Plays scripted connections to a client under test and records what the client sends. The builder
 * calls just note what to do; the work starts when the server's single thread accepts a
 * connection, wraps it in a Peer and walks the script's steps. Connections are served one after
 * another, so a second one waits in the listen queue until the first script ends. The thread
 * shares the received bytes and the finished flags with the test under lock_. Waits for a socket
 * or for time also watch stop_, which lets the destructor end a script midway.
 */
#include "tests/support/ScriptServer.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

Script& Script::ReadHead() {
    steps_.push_back({Step::Kind::ReadHead, {}, {}});
    return *this;
}
Script& Script::ReadRequest() {
    steps_.push_back({Step::Kind::ReadRequest, {}, {}});
    return *this;
}
Script& Script::ReadBody(std::size_t count) {
    steps_.push_back({Step::Kind::ReadBody, {}, {}, count});
    return *this;
}
Script& Script::AwaitQueued() {
    steps_.push_back({Step::Kind::AwaitQueued, {}, {}});
    return *this;
}
Script& Script::WaitAt(std::shared_ptr<Gate> gate) {
    steps_.push_back({Step::Kind::WaitAt, {}, {}, 0, {}, std::move(gate)});
    return *this;
}
Script& Script::ReceiveBuffer(std::size_t bytes) {
    receiveBuffer_ = bytes;
    return *this;
}
Script& Script::Send(std::string bytes) {
    steps_.push_back({Step::Kind::Send, std::move(bytes), {}});
    return *this;
}
Script& Script::SendFiller(std::size_t count) {
    steps_.push_back({Step::Kind::SendFiller, {}, {}, count});
    return *this;
}
Script& Script::Drip(std::string bytes, std::chrono::milliseconds gap) {
    steps_.push_back({Step::Kind::Drip, std::move(bytes), gap});
    return *this;
}
Script& Script::Idle(std::chrono::milliseconds time) {
    steps_.push_back({Step::Kind::Idle, {}, time});
    return *this;
}
Script& Script::Close() {
    steps_.push_back({Step::Kind::Close, {}, {}});
    return *this;
}
// The certificate's path travels in the step's bytes field, the key's in keyFile; the files are
// first opened when a connection reaches the step.
Script& Script::StartTls(std::string certificateFile, std::string keyFile) {
    steps_.push_back({Step::Kind::StartTls, std::move(certificateFile), {}, 0, std::move(keyFile)});
    return *this;
}
Script& Script::CloseWithoutNotify() {
    steps_.push_back({Step::Kind::CloseWithoutNotify, {}, {}});
    return *this;
}
Script& Script::CloseUnread() {
    steps_.push_back({Step::Kind::CloseUnread, {}, {}});
    return *this;
}
Script& Script::Reset() {
    steps_.push_back({Step::Kind::Reset, {}, {}});
    return *this;
}
Script Script::Answer(std::string reply) {
    Script script;
    script.ReadRequest().Send(std::move(reply)).Close();
    return script;
}

Script Script::AnswerLarge(std::size_t bodyBytes) {
    const std::string head =
        "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(bodyBytes) + "\r\n\r\n";
    const std::string start = "OK\r\n";
    Script script;
    // The four bytes of "OK" CR LF count towards the body: for bodyBytes 1000 the filler is 996.
    // bodyBytes must be at least 4, as the subtraction is unsigned.
    script.ReadRequest().Send(head + start).SendFiller(bodyBytes - start.size()).Close();
    return script;
}

namespace {

// Finds the header in a lower-case copy, so its spelling in capitals or small letters does not
// matter. The newline in the search text ties the match to the start of a line, so
// "X-Content-Length:" is passed over. 16 is the length of that search text; strtoull then skips
// blanks and stops at the CR. Without the header the body counts as empty.
std::size_t ContentLength(std::string_view head) {
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = lower.find("\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::strtoull(lower.c_str() + at + 16, nullptr, 10);
}

}  // namespace

// The predicate looks at reached_ before sleeping, so a script that got to the gate before this
// call is not missed.
bool Gate::AwaitReached(std::chrono::milliseconds timeout) {
    std::unique_lock wait(lock_);
    return changed_.wait_for(wait, timeout, [this] { return reached_; });
}

// No notification is needed here: the server thread looks at IsOpen every 5 ms instead of sleeping
// on changed_, so that it can notice a stop as well.
void Gate::Open() {
    std::lock_guard guard(lock_);
    open_ = true;
}

void Gate::MarkReached() {
    std::lock_guard guard(lock_);
    reached_ = true;
    changed_.notify_all();
}

bool Gate::IsOpen() const {
    std::lock_guard guard(lock_);
    return open_;
}

// One accepted connection: a non-blocking socket whose reads land in the record.
class ScriptServer::Peer {
  public:
    // Takes over fd: the destructor closes it unless CloseUnread or Reset has done so and set fd_
    // to -1.
    Peer(ScriptServer& server, int fd, std::size_t index)
        : server_(server), fd_(fd), index_(index) {}
    ~Peer() {
        if (ssl_) SSL_free(ssl_);
        if (context_) SSL_CTX_free(context_);
        if (fd_ >= 0) ::close(fd_);
    }

    // Reads what is there, at most `limit` bytes (waiting for something first); false at the
    // end or on failure.
    bool ReadMore(int timeoutMs = -1, std::size_t limit = 64 * 1024) {
        char buffer[64 * 1024];
        const int size = static_cast<int>(std::min(limit, sizeof buffer));
        ssize_t got = 0;
        if (ssl_) {
            got = TlsCall([&] { return SSL_read(ssl_, buffer, size); }, timeoutMs);
        } else {
            for (;;) {
                got = ::recv(fd_, buffer, static_cast<std::size_t>(size), 0);
                // The socket does not block, so EAGAIN means nothing has come yet: wait, then try
                // again. Zero is the client's orderly end.
                if (got >= 0 || (errno != EAGAIN && errno != EINTR)) break;
                if (!server_.WaitFor(fd_, POLLIN, timeoutMs)) return false;
            }
        }
        if (got <= 0) return false;
        // seen_ is this thread's own copy for finding heads and counting body bytes; the server's
        // record is what the test reads, and needs the lock. Under TLS both get the decrypted
        // bytes.
        seen_.append(buffer, static_cast<std::size_t>(got));
        server_.Append(index_, {buffer, static_cast<std::size_t>(got)});
        return true;
    }
    bool Write(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t sent = 0;
            if (ssl_) {
                // When OpenSSL asks for a repeat, SSL_write must be called with the same data;
                // bytes changes only after a call has succeeded, so the repeats inside TlsCall
                // keep to that.
                sent = TlsCall(
                    [&] { return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())); });
            } else {
                // The socket may take just part of the data; the loop sends what is left.
                // MSG_NOSIGNAL turns a write to a vanished client into an error instead of
                // SIGPIPE.
                sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
                    if (!server_.WaitFor(fd_, POLLOUT)) return false;
                    continue;
                }
            }
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }
    // Consumes the request head; returns it, or empty when the client went away first.
    std::string ReadHead() {
        for (;;) {
            // Looks at bytes already read before asking for more, since one read can bring a head
            // together with part of its body or with the next request.
            const auto end = seen_.find("\r\n\r\n", consumed_);
            if (end != std::string::npos) {
                std::string head = seen_.substr(consumed_, end + 4 - consumed_);
                consumed_ = end + 4;
                // Sets the count that ReadBody and AwaitQueued work from, which is why a head has
                // to be read before them.
                bodyLeft_ = ContentLength(head);
                return head;
            }
            if (!ReadMore()) return {};
        }
    }
    // Consumes up to `count` bytes of what is left of the body; false when the client went
    // away first.
    bool ReadBody(std::size_t count) {
        // kRest is the largest size_t, so min turns it into all that is left. With 100 bytes left,
        // 30 of them already in seen_, ReadBody(50) reads at most 20 more and leaves bodyLeft_ at
        // 50. Asking for no more than is missing keeps the rest in the system's receive buffer,
        // where a later step may want it unread.
        const std::size_t length = std::min(count, bodyLeft_);
        while (seen_.size() - consumed_ < length)
            if (!ReadMore(-1, length - (seen_.size() - consumed_))) return false;
        consumed_ += length;
        bodyLeft_ -= length;
        return true;
    }
    void AwaitQueued() {
        using Clock = std::chrono::steady_clock;
        // Long enough for a sender starved on a loaded machine; the wait ends as the bytes come.
        const auto deadline = Clock::now() + std::chrono::seconds(40);
        for (;;) {
            // FIONREAD tells how many bytes wait in the socket without taking them. Body bytes
            // that came along with the head are already in seen_ and count too.
            int queued = 0;
            if (::ioctl(fd_, FIONREAD, &queued) != 0) return;
            if (seen_.size() - consumed_ + static_cast<std::size_t>(queued) >= bodyLeft_) return;
            // Looks again every 5 ms, because waiting for POLLIN would return at the first byte
            // rather than at the last.
            if (Clock::now() >= deadline || !server_.Pause(std::chrono::milliseconds(5))) return;
        }
    }
    // From here on ssl_ is set, and reads and writes go through TLS. The handshake reads from the
    // socket and not from seen_, so the client must not start it before the script's earlier reads
    // are over. False means the handshake failed or the server is stopping.
    bool StartTls(const std::string& certificateFile, const std::string& keyFile) {
        context_ = SSL_CTX_new(TLS_server_method());
        if (!context_ ||
            SSL_CTX_use_certificate_chain_file(context_, certificateFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("test server cannot load " + certificateFile);
        ssl_ = SSL_new(context_);
        SSL_set_fd(ssl_, fd_);
        return TlsCall([&] { return SSL_accept(ssl_); }) > 0;
    }
    void Close(bool notify) {
        // One call sends close_notify without waiting for the client's. It must come before
        // SHUT_WR, after which nothing more can be written.
        if (ssl_ && notify) SSL_shutdown(ssl_);
        ::shutdown(fd_, SHUT_WR);
        // The client closes once it has read the reply; reading until then keeps unread
        // bytes from turning our close into a reset.
        while (ReadMore(5000)) {
        }
    }
    void CloseUnread() {
        if (ssl_) SSL_shutdown(ssl_);
        ::shutdown(fd_, SHUT_WR);
        // Closing with unread bytes resets the connection, which would drop a reply that is still
        // waiting to go out.
        AwaitSent();
        ::close(fd_);
        fd_ = -1;
    }
    void Reset() {
        AwaitSent();
        // Linger switched on with a time of zero makes close send a reset instead of a FIN.
        const linger abortive{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        ::close(fd_);
        fd_ = -1;
    }

  private:
    // Waits, at most 2 s, until the system has sent all the script wrote: a reset drops what
    // it still holds, such as a reply that waits for the client's acknowledgement of earlier
    // bytes (Nagle's algorithm).
    void AwaitSent() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // SIOCOUTQNSD counts the bytes not yet sent, leaving out those sent but not acknowledged.
        for (int unsent = 0; ::ioctl(fd_, SIOCOUTQNSD, &unsent) == 0 && unsent > 0;)
            if (std::chrono::steady_clock::now() >= deadline ||
                !server_.Pause(std::chrono::milliseconds(1)))
                return;
    }

    // Repeats an OpenSSL call on the non-blocking socket until it gets somewhere; 0 or less
    // at the end of the stream, on failure, or when the server stops.
    template <class Call>
    int TlsCall(Call call, int timeoutMs = -1) {
        // What OpenSSL waits for need not match the call: a read may have to write first, and the
        // other way round. So the error decides what to poll for. The timeout applies to each
        // wait, not to the whole call.
        for (;;) {
            const int result = call();
            if (result > 0) return result;
            const int error = SSL_get_error(ssl_, result);
            if (error == SSL_ERROR_WANT_READ) {
                if (!server_.WaitFor(fd_, POLLIN, timeoutMs)) return 0;
            } else if (error == SSL_ERROR_WANT_WRITE) {
                if (!server_.WaitFor(fd_, POLLOUT, timeoutMs)) return 0;
            } else {
                return result;
            }
        }
    }

    ScriptServer& server_;
    int fd_;
    std::size_t index_;
    std::string seen_;
    // Everything in seen_ before this offset belongs to steps already done; what follows has been
    // read but not yet used.
    std::size_t consumed_ = 0;
    std::size_t bodyLeft_ = 0;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
};

ScriptServer::ScriptServer(Script script) : ScriptServer(std::vector<Script>{std::move(script)}) {}

ScriptServer::ScriptServer(Script script, std::uint16_t port)
    : ScriptServer(std::vector<Script>{std::move(script)}, port) {}

ScriptServer::ScriptServer(std::vector<Script> scripts, std::uint16_t port)
    : scripts_(std::move(scripts)) {
    // Serve picks the last script by size() - 1, which would wrap around for an empty list. A
    // script without steps just closes the connection in order.
    if (scripts_.empty()) scripts_.emplace_back();
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    std::size_t receiveBuffer = 0;
    // All connections come from one listener, so the largest size that a script asks for holds for
    // all of them.
    for (const Script& script : scripts_)
        receiveBuffer = std::max(receiveBuffer, script.ReceiveBufferSize());
    // Set before listening, so accepted connections start with it and announce its window.
    if (const int bytes = static_cast<int>(receiveBuffer);
        bytes > 0 && ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const int reuse = 1;
    // A port used a moment ago may still have old connections in TIME_WAIT, which would make bind
    // fail without this option.
    if (port != 0) ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("test server cannot listen");
    // With port 0 the system chose one, and getsockname has put it into address.
    port_ = ntohs(address.sin_port);
    stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Comes last, because the thread uses the scripts, the listener and stop_ from its first
    // moment.
    thread_ = std::thread([this] { Serve(); });
}

// The write makes stop_ readable for good, as nobody reads it, so the current wait and later ones
// end. The descriptors may be closed only after the join, since the thread polls them until then.
ScriptServer::~ScriptServer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(listener_);
    ::close(stop_);
}

std::string ScriptServer::Address(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string ScriptServer::Received(std::size_t index) const {
    std::unique_lock wait(lock_);
    // Waits for the script's end and not just for the connection, so that the record is whole.
    // When the 10 s run out during a script, the caller gets what has come so far.
    changed_.wait_for(wait, std::chrono::seconds(10),
                      [&] { return index < finished_.size() && finished_[index]; });
    return index < received_.size() ? received_[index] : std::string();
}

std::size_t ScriptServer::Connections() const {
    std::lock_guard guard(lock_);
    return received_.size();
}

bool ScriptServer::WaitFor(int fd, short events, int timeoutMs) const {
    pollfd fds[2] = {{fd, events, 0}, {stop_, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        // A stop wins even when fd is ready too. An error or hang-up on fd counts as ready, and
        // the caller's next read or write then reports it.
        return ready > 0 && fds[1].revents == 0;
    }
}

bool ScriptServer::Pause(std::chrono::milliseconds time) const {
    pollfd stop = {stop_, POLLIN, 0};
    // Polling stop_ alone is a sleep that the destructor can cut short; 0 means that the full time
    // went by.
    return ::poll(&stop, 1, static_cast<int>(time.count())) == 0;
}

void ScriptServer::Append(std::size_t index, std::string_view bytes) {
    std::lock_guard guard(lock_);
    received_[index].append(bytes);
}

void ScriptServer::Serve() {
    // OpenSSL writes with plain write(); a client that has gone must not kill the test.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (WaitFor(listener_, POLLIN)) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        std::size_t index;
        {
            std::lock_guard guard(lock_);
            // The entries must exist before the script runs, because Append writes to
            // received_[index].
            index = received_.size();
            received_.emplace_back();
            finished_.push_back(false);
        }
        {
            // The inner scope destroys the peer, and so closes its socket, before the connection
            // is marked finished. With two scripts, connections 0, 1 and 2 play scripts 0, 1 and
            // 1.
            Peer peer(*this, fd, index);
            Play(peer, scripts_[std::min(index, scripts_.size() - 1)]);
        }
        std::lock_guard guard(lock_);
        finished_[index] = true;
        changed_.notify_all();
    }
}

// Runs the steps in order. An early return, when the client has gone or the server stops, skips
// the remaining steps and leaves the closing to Peer's destructor.
void ScriptServer::Play(Peer& peer, const Script& script) {
    for (const Script::Step& step : script.Steps()) {
        switch (step.kind) {
            case Script::Step::Kind::ReadHead:
                if (peer.ReadHead().empty()) return;
                break;
            case Script::Step::Kind::ReadRequest:
                if (peer.ReadHead().empty()) return;
                // The result is not looked at: when the client ends its side before the whole body
                // has come, the script still goes on to its reply. The separate ReadBody step
                // gives up instead.
                peer.ReadBody(Script::kRest);
                break;
            case Script::Step::Kind::ReadBody:
                if (!peer.ReadBody(step.count)) return;
                break;
            case Script::Step::Kind::AwaitQueued:
                peer.AwaitQueued();
                break;
            case Script::Step::Kind::WaitAt:
                step.gate->MarkReached();
                while (!step.gate->IsOpen())
                    if (!Pause(std::chrono::milliseconds(5))) return;
                break;
            case Script::Step::Kind::Send:
                if (!peer.Write(step.bytes)) return;
                break;
            case Script::Step::Kind::SendFiller: {
                const std::string filler(64 * 1024, 'x');
                // Sends one 64 KiB block again and again: a count of 150000 goes out as 65536,
                // 65536 and 18928 bytes.
                for (std::size_t left = step.count; left > 0;) {
                    const std::size_t piece = std::min(left, filler.size());
                    if (!peer.Write({filler.data(), piece})) return;
                    left -= piece;
                }
                break;
            }
            case Script::Step::Kind::Drip:
                // The gap follows the last byte too, so three bytes with a gap of 10 ms take about
                // 30 ms.
                for (const char byte : step.bytes)
                    if (!peer.Write({&byte, 1}) || !Pause(step.time)) return;
                break;
            case Script::Step::Kind::Idle:
                if (!Pause(step.time)) return;
                break;
            case Script::Step::Kind::StartTls:
                if (!peer.StartTls(step.bytes, step.keyFile)) return;
                break;
            case Script::Step::Kind::Close:
                peer.Close(true);
                return;
            case Script::Step::Kind::CloseWithoutNotify:
                peer.Close(false);
                return;
            case Script::Step::Kind::CloseUnread:
                peer.CloseUnread();
                return;
            case Script::Step::Kind::Reset:
                peer.Reset();
                return;
        }
    }
    peer.Close(true);
}
