// Connection's sending half: Send and what it waits on. The request goes out, head and body,
// in large blocks of copies, over TCP or sealed into TLS records, while the connection watches
// for an early reply and for programs that wait to change the body's files.
//
// Files are read into the block and the block is written, never handed to the kernel by
// reference (sendfile): pages of the page cache queued on a socket still change when the
// file does, until the peer has read them. So the bytes sent are the bytes read, and the
// check that the files are unchanged, made once their last bytes were read and before the
// block that ends the body goes out, covers every one of them.
//
// What the progress counts is what the peer acknowledged: the system takes megabytes into its
// buffers at once, and a count of those would be full long before the service had the body.
#include <linux/sockios.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <optional>

#include "common/UploadError.h"
#include "net/Connection.h"
#include "net/ReplyReader.h"

namespace net {
namespace {

// The body goes out in blocks of this size, few system calls per megabyte; the block is one
// huge page where the kernel gives one (see BlockBuffer).
constexpr std::size_t kBlock = 2 * 1024 * 1024;
// While the socket is full, how often the sender looks whether a program waits to change a
// file: at most this long beyond the block under way is that program kept waiting.
constexpr auto kRecheck = std::chrono::milliseconds(50);
constexpr std::size_t kWatchBuffer = 16 * 1024;
// How often the count of what the peer acknowledged is reported at most, and how often it is
// looked at while the sender waits for the last acknowledgements.
constexpr auto kReportEvery = std::chrono::milliseconds(100);
constexpr auto kAckRecheck = std::chrono::milliseconds(20);

// Bytes written to socket `fd` that the peer has not acknowledged, sent or not (SIOCOUTQ;
// TCP_INFO tells the unacknowledged in segments, not bytes). A socket that cannot say is
// taken as having delivered what it took.
std::uint64_t Unacknowledged(int fd) {
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::uint64_t>(queued);
}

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

// Through Asio's stream every TLS record of 16 KiB costs a system call and a pass of the
// event loop. Instead, while this lives, OpenSSL seals records into memory, which then go to
// the socket in large writes; Asio's own BIO is put back before the reply is read.
class SealedRecords {
  public:
    explicit SealedRecords(SSL* ssl) : ssl_(ssl), wire_(SSL_get_wbio(ssl)) {
        records_.reserve(kBlock + kBlock / 16);
        BIO* sealed = NewSealedRecordsBio(records_);
        if (sealed == nullptr) throw std::bad_alloc();
        BIO_up_ref(wire_);
        SSL_set0_wbio(ssl_, sealed);
    }
    ~SealedRecords() { SSL_set0_wbio(ssl_, wire_); }
    SealedRecords(const SealedRecords&) = delete;
    SealedRecords& operator=(const SealedRecords&) = delete;

    // Replaces the records with those of `bytes`.
    std::error_code Seal(std::span<const std::byte> bytes) {
        records_.clear();
        while (!bytes.empty()) {
            std::size_t written = 0;
            if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) != 1) {
                if (const unsigned long code = ERR_get_error())
                    return {static_cast<int>(code), asio::error::get_ssl_category()};
                return asio::ssl::error::unspecified_system_error;
            }
            bytes = bytes.subspan(written);
        }
        return {};
    }
    std::span<const std::byte> Records() const { return std::as_bytes(std::span(records_)); }

  private:
    SSL* ssl_;
    BIO* wire_;
    std::string records_;
};

// Reads up to `into.size()` bytes from `offset` on of `fd`, file piece `index` of `body`;
// fewer only at its end.
std::size_t ReadFileAt(const ByteStream& body, std::size_t index, int fd, std::span<std::byte> into,
                       std::uint64_t offset) {
    std::size_t got = 0;
    while (got < into.size()) {
        const ssize_t n =
            ::pread(fd, into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) body.FailedReading(index, errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// The sender's block, asked for as one huge page: a fresh buffer in small pages is faulted in
// page by page on its first use, which took 3.5 ms per MiB on the virtual machine of the
// benchmarks (bench/README.md), a tenth of a daily upload of 3 x 3 MiB.
class BlockBuffer {
  public:
    BlockBuffer() : bytes_(static_cast<std::byte*>(std::aligned_alloc(kBlock, kBlock))) {
        if (bytes_ == nullptr) throw std::bad_alloc();
        ::madvise(bytes_, kBlock, MADV_HUGEPAGE);
    }
    ~BlockBuffer() { std::free(bytes_); }
    BlockBuffer(const BlockBuffer&) = delete;
    BlockBuffer& operator=(const BlockBuffer&) = delete;

    std::span<std::byte> Bytes() const { return {bytes_, kBlock}; }

  private:
    std::byte* bytes_;
};

// Stops with the body's failure when a program waits to change one of its files.
void StopIfChangePending(const ByteStream& body) {
    if (body.ChangePending()) body.ConfirmUnchanged();
}

// The request read block by block into the sender's buffer: the head, then the body's
// pieces, texts copied from memory and files read from their open descriptors.
class BlockReader {
  public:
    BlockReader(std::string_view head, const ByteStream& body)
        : head_(head), body_(body), pieces_(body.Pieces()) {}

    // Fills `block` with the next bytes and returns them; empty after the last. Throws the
    // body's failure as soon as a program waits to change one of its files, and confirms the
    // files unchanged before it returns the block that ends the body: their last bytes have
    // been read by then, and none of that block has gone out. Then it lets the files go.
    std::span<const std::byte> Next(std::span<std::byte> block);
    // Whether the block that ends the request has been returned.
    bool Ended() const { return ended_; }

  private:
    std::string_view head_;
    const ByteStream& body_;
    std::vector<ByteStream::Piece> pieces_;
    std::size_t piece_ = 0;
    std::uint64_t offset_ = 0;  // within the current piece
    bool ended_ = false;
};

std::span<const std::byte> BlockReader::Next(std::span<std::byte> block) {
    if (ended_) return {};
    StopIfChangePending(body_);
    std::size_t used = std::min(head_.size(), block.size());
    if (used > 0) std::memcpy(block.data(), head_.data(), used);
    head_.remove_prefix(used);
    while (used < block.size() && piece_ < pieces_.size()) {
        const ByteStream::Piece& piece = pieces_[piece_];
        const std::size_t take = static_cast<std::size_t>(
            std::min<std::uint64_t>(piece.size - offset_, block.size() - used));
        if (take > 0 && piece.InMemory()) {
            std::memcpy(block.data() + used, piece.bytes.data() + offset_, take);
        } else if (take > 0) {
            if (ReadFileAt(body_, piece_, piece.fd, block.subspan(used, take), offset_) < take)
                body_.FailedReading(piece_, 0);
            body_.Copied(piece_, block.subspan(used, take));
        }
        used += take;
        offset_ += take;
        if (offset_ == piece.size) {
            ++piece_;
            offset_ = 0;
        }
    }
    StopIfChangePending(body_);
    if (head_.empty() && piece_ == pieces_.size()) {
        body_.ConfirmUnchanged();
        // Every byte that will go out is in hand: a program waiting to write may go on.
        body_.DoneReading();
        ended_ = true;
    }
    return block.first(used);
}

}  // namespace

// The body's bytes the peer has acknowledged, for the progress function: of the bytes written,
// those the system no longer holds. The blocks that may still be unacknowledged are kept
// with where they end, so that over TLS a block's records stand for its plain bytes in
// proportion; bytes written before the request (a handshake's) come first, and so count
// for nothing.
class Connection::Delivery {
  public:
    Delivery(int fd, std::uint64_t headSize, std::uint64_t bodySize, const ProgressFn& progress)
        : fd_(fd), headSize_(headSize), bodySize_(bodySize), progress_(progress) {}

    // A block of `plain` bytes of the request about to be written as `wire` bytes.
    void Block(std::size_t plain, std::size_t wire) {
        const Extent last = blocks_.empty() ? acked_ : blocks_.back();
        blocks_.push_back({last.wire + wire, last.plain + plain});
    }
    void Wrote(std::size_t count) { written_ += count; }
    // Bytes written that the peer has not acknowledged.
    std::uint64_t Unacknowledged() const { return std::min(net::Unacknowledged(fd_), written_); }
    // Reports the count when the last report is old enough, or with `now` at once.
    void Report(bool now = false) {
        if (!progress_) return;
        const auto time = Clock::now();
        if (!now && time - reportedAt_ < kReportEvery) return;
        reportedAt_ = time;
        const std::uint64_t acknowledged = BodyAcknowledged();
        if (acknowledged <= reported_) return;
        reported_ = acknowledged;
        progress_(acknowledged, bodySize_);
    }

  private:
    struct Extent {
        std::uint64_t wire = 0;   // bytes written, from the request's start
        std::uint64_t plain = 0;  // bytes of the request they carry
    };

    std::uint64_t BodyAcknowledged() {
        const std::uint64_t wire = written_ - Unacknowledged();
        while (!blocks_.empty() && blocks_.front().wire <= wire) {
            acked_ = blocks_.front();
            blocks_.pop_front();
        }
        std::uint64_t plain = acked_.plain;
        if (!blocks_.empty() && wire > acked_.wire) {
            const Extent& block = blocks_.front();
            plain +=
                (block.plain - acked_.plain) * (wire - acked_.wire) / (block.wire - acked_.wire);
        }
        return plain > headSize_ ? std::min(plain - headSize_, bodySize_) : 0;
    }

    const int fd_;
    const std::uint64_t headSize_;
    const std::uint64_t bodySize_;
    const ProgressFn& progress_;
    std::uint64_t written_ = 0;
    Extent acked_;               // where the last block wholly acknowledged ends
    std::deque<Extent> blocks_;  // where each later block ends
    std::uint64_t reported_ = 0;
    Clock::time_point reportedAt_{};
};

std::error_code Connection::Send(std::string_view head, const ByteStream& body,
                                 const ProgressFn& progress) {
    // However the send ends, the files are read no more.
    struct DoneReading {
        const ByteStream& body;
        ~DoneReading() { body.DoneReading(); }
    } doneReading{body};
    earlySettled_ = false;
    requestWhole_ = false;
    if (!watching_) StartWatch();

    std::optional<SealedRecords> sealed;
    if (tls_) sealed.emplace(tls_->native_handle());
    const BlockBuffer buffer;
    const std::span<std::byte> block = buffer.Bytes();
    BlockReader reader(head, body);
    Delivery delivery(socket_.native_handle(), head.size(), body.Size(), progress);
    for (;;) {
        std::span<const std::byte> bytes = reader.Next(block);
        if (bytes.empty()) break;
        const std::size_t plain = bytes.size();
        if (sealed) {
            if (const std::error_code error = sealed->Seal(bytes)) return error;
            bytes = sealed->Records();
        }
        delivery.Block(plain, bytes.size());
        std::error_code failure;
        const Written written = WriteAll(bytes, body, delivery, failure);
        if (written != Written::All) {
            // How far the body came before the connection broke or the server answered.
            delivery.Report(true);
            if (written == Written::AllAnswered) requestWhole_ = reader.Ended();
            return failure;
        }
        delivery.Report();
    }
    requestWhole_ = true;
    return AwaitAcknowledged(delivery);
}

bool Connection::RequestAcknowledged() {
    return requestWhole_ && socket_.is_open() && net::Unacknowledged(socket_.native_handle()) == 0;
}

void Connection::Reset() {
    loop_.CancelAll();
    std::error_code ignored;
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
}

Connection::Written Connection::WriteAll(std::span<const std::byte>& bytes, const ByteStream& body,
                                         Delivery& delivery, std::error_code& failure) {
    loop_.StopIfAborted();
    while (!bytes.empty()) {
        const ssize_t n = ::send(socket_.native_handle(), bytes.data(), bytes.size(),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            delivery.Wrote(static_cast<std::size_t>(n));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!AwaitWritable(body, delivery)) return Written::Answered;
        } else if (errno != EINTR) {
            failure = {errno, asio::error::get_system_category()};
            return Written::Failed;
        }
    }
    // A cheap look between blocks, for a server that answers while it still reads.
    loop_.Poll();
    return ServerAnswered() ? Written::AllAnswered : Written::All;
}

bool Connection::AwaitWritable(const ByteStream& body, Delivery& delivery) {
    bool writable = false;
    bool answered = false;
    bool changing = false;
    socket_.async_wait(asio::socket_base::wait_write,
                       loop_.Counted([&writable](const std::error_code&) {
                           writable = true;  // or failed: the next write says how
                       }));
    loop_.RunUntil(
        [&] {
            delivery.Report();
            return writable || (answered = ServerAnswered()) || (changing = body.ChangePending());
        },
        Clock::now() + readTimeout_, kReadTimedOut, kRecheck);
    if (writable) return true;
    loop_.CancelAll();
    if (changing) body.ConfirmUnchanged();
    return !answered;
}

std::error_code Connection::AwaitAcknowledged(Delivery& delivery) {
    std::error_code broken;
    // Each byte more acknowledged is progress, and gives the peer another read time-out.
    for (std::uint64_t left = delivery.Unacknowledged(); left > 0 && !broken;) {
        bool answered = false;
        std::uint64_t now = left;
        loop_.RunUntil(
            [&] {
                delivery.Report();
                now = delivery.Unacknowledged();
                // An early success still wants the whole body; anything else ends the wait.
                return now < left || (broken = Broken()) || (answered = ServerAnswered());
            },
            Clock::now() + readTimeout_, kReadTimedOut, kAckRecheck);
        if (answered) break;
        left = now;
    }
    delivery.Report(true);
    return broken;
}

std::error_code Connection::Broken() {
    const int fd = socket_.native_handle();
    pollfd state{fd, 0, 0};
    if (::poll(&state, 1, 0) != 1 || (state.revents & (POLLERR | POLLHUP)) == 0) return {};
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0)
        return {error, asio::error::get_system_category()};
    // The watch's read took the system's word for it; else a write would now fail so.
    if (earlyEnd_.category() == asio::error::get_system_category()) return earlyEnd_;
    return {EPIPE, asio::error::get_system_category()};
}

void Connection::StartWatch() {
    watchBuffer_.resize(kWatchBuffer);
    watching_ = true;
    auto done = loop_.Counted([this](const std::error_code& error, std::size_t got) {
        watching_ = false;
        if (error == asio::error::operation_aborted) return;
        early_.append(watchBuffer_.data(), got);
        if (error) earlyEnd_ = error;
    });
    const auto into = asio::buffer(watchBuffer_);
    // Over TLS the stream also takes in what is no reply, such as session tickets.
    if (tls_)
        tls_->async_read_some(into, std::move(done));
    else
        socket_.async_read_some(into, std::move(done));
}

bool Connection::ServerAnswered() {
    if (watching_ || earlySettled_) return false;
    if (earlyEnd_) return true;
    for (;;) {
        const EarlyStart start = ReadEarlyStart(early_);
        if (start.kind == EarlyStart::Kind::Interim) {
            early_.erase(0, start.interimLength);
            continue;
        }
        if (start.kind == EarlyStart::Kind::Unknown) {
            StartWatch();
            return false;
        }
        earlySettled_ = true;
        // A success that comes early still wants the whole body, as with curl; anything else
        // ends the send.
        return start.status < 200 || start.status > 299;
    }
}

}  // namespace net
