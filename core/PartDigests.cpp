#include "core/PartDigests.h"

// SHA-256's own functions (deprecated in OpenSSL 3, still shipped), not EVP's: EVP's first
// set-up in a process loads the system's configuration and a provider, 1.5 ms, which an
// upload of small files waited for whole; these need no set-up.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace {

// Small enough that a pass's buffer costs few page faults, large enough for few reads.
constexpr std::size_t kBlock = 256 * 1024;
// A leased file this small is hashed before the send starts, in less time than a pass's thread
// takes to start.
constexpr std::size_t kSmall = 64 * 1024;

}  // namespace

struct PartDigests::Part {
    std::size_t piece = 0;
    int fd = -1;
    std::uint64_t size = 0;
    bool leased = false;
    SHA256_CTX context{};
    std::uint64_t hashed = 0;
    bool failed = false;

    void Begin() {
        hashed = 0;
        failed = SHA256_Init(&context) != 1;
    }
    void Add(std::span<const std::byte> bytes) {
        if (failed || SHA256_Update(&context, bytes.data(), bytes.size()) != 1) {
            failed = true;
            return;
        }
        hashed += bytes.size();
    }
};

class PartDigests::Watched final : public ByteStream {
  public:
    Watched(const ByteStream& body, PartDigests& owner) : body_(body), owner_(owner) {}

    std::uint64_t Size() const override { return body_.Size(); }
    std::vector<Piece> Pieces() const override { return body_.Pieces(); }
    bool ChangePending() const override { return body_.ChangePending(); }
    // The files may change once this check has passed and the sender let them go: the pass
    // must be over by then. A writer that waits already fails the send, so the pass stops.
    void ConfirmUnchanged() const override {
        if (body_.ChangePending()) owner_.stop_ = true;
        owner_.AwaitPass();
        body_.ConfirmUnchanged();
    }
    void DoneReading() const override {
        owner_.stop_ = true;
        owner_.AwaitPass();
        body_.DoneReading();
    }
    void FailedReading(std::size_t index, int error) const override {
        owner_.stop_ = true;
        owner_.AwaitPass();
        body_.FailedReading(index, error);
    }
    void Restarted() const override { owner_.Restart(); }
    void Copied(std::size_t index, std::span<const std::byte> bytes) const override {
        if (Part* part = owner_.PartOfPiece(index); part != nullptr && !part->leased)
            part->Add(bytes);
    }

  private:
    const ByteStream& body_;
    PartDigests& owner_;
};

PartDigests::PartDigests(const TMultiPartFormDataStream& body)
    : watched_(std::make_unique<Watched>(body, *this)) {
    const std::vector<ByteStream::Piece> pieces = body.Pieces();
    const std::vector<const InputFile*> files = body.PieceFiles();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].InMemory()) continue;
        auto part = std::make_unique<Part>();
        part->piece = i;
        part->fd = pieces[i].fd;
        part->size = pieces[i].size;
        part->leased = files[i] != nullptr && files[i]->Leased();
        part->Begin();
        parts_.push_back(std::move(part));
    }
    std::size_t large = 0;
    for (const auto& part : parts_) large += part->leased && part->size > kSmall;
    // SHA-256 runs at about half the speed a body goes out over loopback: the larger files are
    // shared out among as many passes as there are cores, each taking the next whole file.
    const std::size_t count =
        std::min<std::size_t>(large, std::max(1u, std::thread::hardware_concurrency()));
    // The passes' buffers come from here: a thread's first allocation would make it an arena
    // of its own, whose first page the system clears whole, a huge page where it gives them.
    buffers_ = std::make_unique_for_overwrite<std::byte[]>(std::max(count * kBlock, kSmall));
    for (const auto& part : parts_)
        if (part->leased && part->size <= kSmall) HashLeased(*part, {buffers_.get(), kSmall});
    if (count > 0) first_ = std::thread([this, count] { Passes(count); });
}

PartDigests::~PartDigests() {
    stop_ = true;
    AwaitPass();
}

const ByteStream& PartDigests::Body() const {
    return *watched_;
}

PartDigests::Part* PartDigests::PartOfPiece(std::size_t index) {
    for (const auto& part : parts_)
        if (part->piece == index) return part.get();
    return nullptr;
}

void PartDigests::Passes(std::size_t count) {
    // The first pass starts the others: each thread the process adds costs the one starting
    // it a tenth of a millisecond or more, which the sender must not wait for. A thread the
    // system refuses leaves its files to the passes that run.
    std::vector<std::thread> others;
    try {
        for (std::size_t i = 1; i < count; ++i)
            others.emplace_back([this, block = Block(i)] { Pass(block); });
    } catch (const std::exception&) {
    }
    Pass(Block(0));
    for (std::thread& pass : others) pass.join();
}

std::span<std::byte> PartDigests::Block(std::size_t pass) const {
    return {buffers_.get() + pass * kBlock, kBlock};
}

void PartDigests::Pass(std::span<std::byte> block) {
    for (;;) {
        const std::size_t index = next_++;
        if (index >= parts_.size()) return;
        if (parts_[index]->leased) HashLeased(*parts_[index], block);
    }
}

void PartDigests::HashLeased(Part& part, std::span<std::byte> block) {
    while (!stop_ && !part.failed && part.hashed < part.size) {
        // A writer waits: the send fails, and the lease must be let go soon.
        if (watched_->ChangePending()) return;
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(part.size - part.hashed, block.size()));
        const ssize_t got = ::pread(part.fd, block.data(), want, static_cast<off_t>(part.hashed));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            part.failed = true;  // the sender finds the same fault and fails the send
            return;
        }
        part.Add(block.first(static_cast<std::size_t>(got)));
    }
}

void PartDigests::Restart() {
    // The first send gave the leases up: the files are hashed from the copies sent again.
    stop_ = true;
    AwaitPass();
    for (const auto& part : parts_) {
        part->leased = false;
        part->Begin();
    }
}

void PartDigests::AwaitPass() {
    if (first_.joinable()) first_.join();
}

std::vector<PartDigest> PartDigests::Finish(bool sentWhole) {
    stop_ = true;
    AwaitPass();
    std::vector<PartDigest> digests;
    for (const auto& part : parts_) {
        PartDigest digest{.size = part->size};
        unsigned char value[SHA256_DIGEST_LENGTH];
        if (sentWhole && !part->failed && part->hashed == part->size &&
            SHA256_Final(value, &part->context) == 1) {
            static constexpr char kHex[] = "0123456789abcdef";
            for (unsigned char byte : value) {
                digest.sha256 += kHex[byte >> 4];
                digest.sha256 += kHex[byte & 0xF];
            }
        }
        digests.push_back(std::move(digest));
    }
    return digests;
}
