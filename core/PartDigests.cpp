#include "core/PartDigests.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace {

// Small enough that a pass's buffer costs few page faults, large enough for few reads.
constexpr std::size_t kBlock = 256 * 1024;

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

struct PartDigests::Part {
    std::size_t piece = 0;
    int fd = -1;
    std::uint64_t size = 0;
    bool leased = false;
    std::unique_ptr<EVP_MD_CTX, DigestFree> context;
    std::uint64_t hashed = 0;
    bool failed = false;

    // Set up by whichever thread hashes the part, so that the digest's first set-up in the
    // process does not hold up the send.
    void Add(std::span<const std::byte> bytes) {
        if (!context && !failed) {
            context.reset(EVP_MD_CTX_new());
            failed = !context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1;
        }
        if (failed || EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1) {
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
        parts_.push_back(std::move(part));
    }
    // SHA-256 runs at about half the speed a body goes out over loopback: the files are
    // shared out among as many passes as there are cores, each taking the next whole file.
    const std::size_t leased = static_cast<std::size_t>(
        std::count_if(parts_.begin(), parts_.end(), [](const auto& part) { return part->leased; }));
    const std::size_t count =
        std::min<std::size_t>(leased, std::max(1u, std::thread::hardware_concurrency()));
    try {
        for (std::size_t i = 0; i < count; ++i) passes_.emplace_back([this] { Pass(); });
    } catch (...) {
        // A thread the system refused: the passes that started must end before the send
        // fails, or their threads would end the program.
        stop_ = true;
        AwaitPass();
        throw;
    }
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

void PartDigests::Pass() {
    const auto buffer = std::make_unique_for_overwrite<std::byte[]>(kBlock);
    const std::span<std::byte> block(buffer.get(), kBlock);
    for (;;) {
        const std::size_t index = next_++;
        if (index >= parts_.size()) return;
        Part& part = *parts_[index];
        if (!part.leased) continue;
        while (!stop_ && !part.failed && part.hashed < part.size) {
            // A writer waits: the send fails, and the lease must be let go soon.
            if (watched_->ChangePending()) return;
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(part.size - part.hashed, kBlock));
            const ssize_t got =
                ::pread(part.fd, block.data(), want, static_cast<off_t>(part.hashed));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                part.failed = true;  // the sender finds the same fault and fails the send
                break;
            }
            part.Add(block.first(static_cast<std::size_t>(got)));
        }
    }
}

void PartDigests::Restart() {
    // The first send gave the leases up: the files are hashed from the copies sent again.
    stop_ = true;
    AwaitPass();
    for (const auto& part : parts_) {
        part->leased = false;
        part->context.reset();
        part->hashed = 0;
        part->failed = false;
    }
}

void PartDigests::AwaitPass() {
    for (std::thread& pass : passes_)
        if (pass.joinable()) pass.join();
}

std::vector<PartDigest> PartDigests::Finish(bool sentWhole) {
    stop_ = true;
    AwaitPass();
    std::vector<PartDigest> digests;
    for (const auto& part : parts_) {
        PartDigest digest{.size = part->size};
        if (!part->context) part->Add({});  // an empty file: nothing was read to hash
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (sentWhole && !part->failed && part->hashed == part->size &&
            EVP_DigestFinal_ex(part->context.get(), value, &length) == 1) {
            static constexpr char kHex[] = "0123456789abcdef";
            for (unsigned int i = 0; i < length; ++i) {
                digest.sha256 += kHex[value[i] >> 4];
                digest.sha256 += kHex[value[i] & 0xF];
            }
        }
        digests.push_back(std::move(digest));
    }
    return digests;
}
