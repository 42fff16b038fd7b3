// Loopback HTTP receiver for the upload timings: reads each request whole by its
// Content-Length, throws the bytes away unread where it can, and answers "OK". With --tls
// it speaks HTTPS. Prints the port it listens on as its first line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The Content-Length of 2 is the size of "OK"; change both together. The raw sender checks that
// the reply ends with "OK".
constexpr std::string_view kReply = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK";

// One accepted connection, plain or TLS.
class Channel {
  public:
    // Takes over `fd`, which the destructor closes. With a TLS context the handshake runs here and
    // blocks until it is done; its failure shows only through Ok().
    Channel(int fd, SSL_CTX* tls) : fd_(fd) {
        if (tls != nullptr) {
            ssl_ = SSL_new(tls);
            SSL_set_fd(ssl_, fd);
            if (SSL_accept(ssl_) != 1) ok_ = false;
        }
    }
    ~Channel() {
        if (ssl_ != nullptr) {
            // Only a finished handshake leaves a session to which a closing notice can be sent.
            if (ok_) SSL_shutdown(ssl_);
            // SSL_set_fd does not hand over the descriptor, so SSL_free leaves it open and it is
            // closed below in both modes.
            SSL_free(ssl_);
        }
        ::close(fd_);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    bool Ok() const { return ok_; }

    // Bytes read into `buffer`, 0 at the end or on failure.
    std::size_t Read(char* buffer, std::size_t size) {
        for (;;) {
            if (ssl_ != nullptr) {
                // SSL_read takes its length as an int, hence the cap.
                const int n =
                    SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
                return n > 0 ? static_cast<std::size_t>(n) : 0;
            }
            const ssize_t n = ::recv(fd_, buffer, size, 0);
            // A signal that interrupts the wait is no end of the stream, so the read is tried
            // again.
            if (n < 0 && errno == EINTR) continue;
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }

    // Reads and drops `count` bytes; false when the peer stopped early.
    bool Discard(std::uint64_t count) {
        // One buffer per thread, so connections served at the same time don't share it.
        static thread_local std::vector<char> scratch(1 << 20);
        while (count > 0) {
            // May ask for up to 1 GiB although `scratch` holds 1 MiB: the plain path below stores
            // nothing in it, and the TLS path, which does, caps the request at its size.
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, 1 << 30));
            std::size_t n;
            if (ssl_ != nullptr) {
                n = Read(scratch.data(), std::min(want, scratch.size()));
            } else {
                // MSG_TRUNC on TCP drops the bytes in the kernel without copying them out.
                const ssize_t r = ::recv(fd_, scratch.data(), want, MSG_TRUNC);
                if (r < 0 && errno == EINTR) continue;
                n = r > 0 ? static_cast<std::size_t>(r) : 0;
            }
            if (n == 0) return false;
            // Cannot wrap below zero, as no read is asked for more than `count`.
            count -= n;
        }
        return true;
    }

    // Sends all of `bytes`, going on after partial writes; false once the connection fails.
    bool Write(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n;
            if (ssl_ != nullptr) {
                n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
            } else {
                n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
            }
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

  private:
    int fd_;
    SSL* ssl_ = nullptr;
    bool ok_ = true;
};

// Only `text` is lowered, so `prefix` must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // The cast matters: tolower is undefined for negative values, which a plain char above 127
        // can have.
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// Runs on its own thread for one connection and one request: reads the head, drops the body,
// replies. The Channel closes the connection on every return.
void Serve(int fd, SSL_CTX* tls) {
    Channel channel(fd, tls);
    if (!channel.Ok()) return;
    std::string head;
    char buffer[64 * 1024];
    std::size_t end;
    // Reads until the blank line that ends the head. The last read may already bring bytes of the
    // body, which stay in `head` and are counted below.
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        const std::size_t n = channel.Read(buffer, sizeof buffer);
        // Gives up on a peer that stops early or sends over 1 MiB without ending its head.
        if (n == 0 || head.size() > (1 << 20)) return;
        head.append(buffer, n);
    }
    std::uint64_t length = 0;
    bool expectContinue = false;
    // Starts after the request line. The search for a line's end always succeeds, because the
    // head's closing blank line begins with one at `end`.
    for (std::size_t at = head.find("\r\n") + 2; at < end;) {
        const std::size_t next = head.find("\r\n", at);
        const std::string_view line(head.data() + at, next - at);
        if (StartsWithNoCase(line, "content-length:")) {
            // 15 is the length of "content-length:"; strtoull skips the blank after it. The copy
            // supplies the terminating null that strtoull needs.
            length = std::strtoull(std::string(line.substr(15)).c_str(), nullptr, 10);
        } else if (StartsWithNoCase(line, "expect:") && line.find("100") != line.npos) {
            expectContinue = true;
        }
        at = next + 2;
    }
    // The 4 is the blank line's "\r\n\r\n". With `end` 100 and 1104 bytes read, 1000 belong to the
    // body; of a length of 5000, 4000 remain to be dropped.
    const std::uint64_t already = head.size() - (end + 4);
    // A client that sent Expect may hold back its body until this answer comes. If body bytes are
    // here already, it is not waiting.
    if (expectContinue && already == 0 && !channel.Write("HTTP/1.1 100 Continue\r\n\r\n")) return;
    if (already < length && !channel.Discard(length - already)) return;
    channel.Write(kReply);
}

// Ends the program if the certificate or key cannot be loaded, so a returned context is ready to
// use. All connections share it until the process ends.
SSL_CTX* MakeTlsContext(const char* certificate, const char* key) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, certificate) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key, SSL_FILETYPE_PEM) != 1) {
        ERR_print_errors_fp(stderr);
        std::exit(1);
    }
    // A few records per recv() instead of two reads (header, then body) for each record.
    // OpenSSL moves what is left in its read buffer to the front at every record, so the
    // buffer stays small.
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_default_read_buffer_len(context, 64 * 1024);
    return context;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    SSL_CTX* tls = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--tls" && i + 2 < argc) {
            tls = MakeTlsContext(argv[i + 1], argv[i + 2]);
            i += 2;
        } else {
            std::fprintf(stderr, "usage: %s [--port N] [--tls CERT.pem KEY.pem]\n", argv[0]);
            return 2;
        }
    }
    // OpenSSL writes to the socket without MSG_NOSIGNAL, so a client that hangs up would otherwise
    // kill the whole receiver.
    std::signal(SIGPIPE, SIG_IGN);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0) {
        std::perror("sink");
        return 1;
    }
    // With port 0 the kernel picks a free port; asking the socket gives the real number to print.
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    std::printf("%d\n", ntohs(address.sin_port));
    // Output to a pipe is buffered, so without this a script waiting for the port would not see
    // it.
    std::fflush(stdout);
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted wait or a client that left before being accepted concerns no other
            // connection; other errors end the receiver.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            std::perror("sink");
            return 1;
        }
        // The thread now owns `fd`. Handshakes happen there too, so a slow client does not hold up
        // the next accept.
        std::thread(Serve, fd, tls).detach();
    }
}
