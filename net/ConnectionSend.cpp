// Connection's sending half: Send and what it waits on. The request goes out, head and body,
// in large blocks of copies, over TCP or sealed into TLS records, while the connection watches
// for an early reply and for programs that wait to change the body's files.
//
// Files are read into the block and the block is written, never handed to the kernel by
// reference (sendfile): pages of the page cache queued on a socket still change when the
// file does, until the peer has read them. So the bytes sent are the bytes read, and the
// check that the files are unchanged, made once their last bytes were read and before the
// block that ends the body goes out, covers every one of them.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
    // Bytes of the body in the blocks returned so far.
    std::uint64_t BodyBytes() const { return bodyBytes_; }
    // Whether the block that ends the request has been returned.
    bool Ended() const { return ended_; }

  private:
    std::string_view head_;
    const ByteStream& body_;
    std::vector<ByteStream::Piece> pieces_;
    std::size_t piece_ = 0;
    std::uint64_t offset_ = 0;  // within the current piece
    std::uint64_t bodyBytes_ = 0;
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
        bodyBytes_ += take;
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
    std::uint64_t reported = 0;
    for (std::uint64_t before = 0;; before = reader.BodyBytes()) {
        std::span<const std::byte> bytes = reader.Next(block);
        if (bytes.empty()) break;
        const std::size_t plain = bytes.size();
        if (sealed) {
            if (const std::error_code error = sealed->Seal(bytes)) return error;
            bytes = sealed->Records();
        }
        const std::size_t wire = bytes.size();
        std::error_code failure;
        const Written written = WriteAll(bytes, body, failure);
        if (written == Written::Failed) {
            // The body's bytes of the block that went out before it broke off, so that the
            // count says how far the body came; over TLS in proportion to its records.
            const std::uint64_t out = std::uint64_t{plain} * (wire - bytes.size()) / wire;
            const std::uint64_t headPart = plain - (reader.BodyBytes() - before);
            if (progress && out > headPart) progress(before + out - headPart, body.Size());
            return failure;
        }
        if (written == Written::Answered) return {};
        if (written == Written::AllAnswered) {
            requestWhole_ = reader.Ended();
            return {};
        }
        if (progress && reader.BodyBytes() > reported) {
            reported = reader.BodyBytes();
            progress(reported, body.Size());
        }
    }
    requestWhole_ = true;
    return {};
}

Connection::Written Connection::WriteAll(std::span<const std::byte>& bytes, const ByteStream& body,
                                         std::error_code& failure) {
    loop_.StopIfAborted();
    while (!bytes.empty()) {
        const ssize_t n = ::send(socket_.native_handle(), bytes.data(), bytes.size(),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!AwaitWritable(body)) return Written::Answered;
        } else if (errno != EINTR) {
            failure = {errno, asio::error::get_system_category()};
            return Written::Failed;
        }
    }
    // A cheap look between blocks, for a server that answers while it still reads.
    loop_.Poll();
    return ServerAnswered() ? Written::AllAnswered : Written::All;
}

bool Connection::AwaitWritable(const ByteStream& body) {
    bool writable = false;
    bool answered = false;
    bool changing = false;
    socket_.async_wait(asio::socket_base::wait_write,
                       loop_.Counted([&writable](const std::error_code&) {
                           writable = true;  // or failed: the next write says how
                       }));
    loop_.RunUntil(
        [&] {
            return writable || (answered = ServerAnswered()) || (changing = body.ChangePending());
        },
        Clock::now() + readTimeout_, kReadTimedOut, kRecheck);
    if (writable) return true;
    loop_.CancelAll();
    if (changing) body.ConfirmUnchanged();
    return !answered;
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
