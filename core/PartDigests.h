// The SHA-256 of each file part of a body, as the service receives it (the record of a run).
// A file under a read lease is read once more while the body goes out, on threads beside the
// sender (a small one before the send starts): nobody can change it unnoticed, and the sender's
// check before the body's last bytes waits for those passes before it lets the files go, so
// they read the bytes that were sent. Any other file is hashed from the copies the sender
// reads to send it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/ByteStream.h"
#include "multipart/MultiPartFormData.h"

struct PartDigest {
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex; empty unless every byte of the part went out
};

class PartDigests {
  public:
    // Hashes the small leased files and starts the pass over the others at once: they cannot
    // change from here on.
    explicit PartDigests(const TMultiPartFormDataStream& body);
    ~PartDigests();
    PartDigests(const PartDigests&) = delete;
    PartDigests& operator=(const PartDigests&) = delete;

    // What to send instead of the body: the same bytes, watched.
    const ByteStream& Body() const;
    // Ends the pass; one digest per file part, in the body's order. `sentWhole`: the whole
    // body went out, so each part did.
    std::vector<PartDigest> Finish(bool sentWhole);

  private:
    struct Part;
    class Watched;

    // The passes' thread: starts `count - 1` more, and each takes the next leased file.
    void Passes(std::size_t count);
    void Pass(std::span<std::byte> block);
    std::span<std::byte> Block(std::size_t pass) const;
    // Reads and hashes what is left of a leased file, `block` at a time.
    void HashLeased(Part& part, std::span<std::byte> block);
    void AwaitPass();
    // The body goes out once more from its start: every part is hashed anew from what the
    // sender reads.
    void Restart();
    Part* PartOfPiece(std::size_t index);

    std::vector<std::unique_ptr<Part>> parts_;
    std::unique_ptr<Watched> watched_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> next_{0};  // the next part a pass takes
    std::unique_ptr<std::byte[]> buffers_;
    std::thread first_;
};
