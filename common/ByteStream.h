// A stream of bytes as the HTTP client sends it: its size, and its bytes as a run of pieces,
// each either in memory or the start of an open file, so that files are read as they are
// sent rather than held in memory first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "common/UploadError.h"

class ByteStream {
  public:
    // `bytes` when `fd` is -1; otherwise the first `size` bytes of the open file `fd`.
    struct Piece {
        std::span<const std::byte> bytes;
        int fd = -1;
        std::uint64_t size = 0;

        static Piece Memory(std::span<const std::byte> bytes) { return {bytes, -1, bytes.size()}; }
        static Piece File(int fd, std::uint64_t size) { return {{}, fd, size}; }
        bool InMemory() const { return fd < 0; }
    };

    virtual ~ByteStream() = default;

    virtual std::uint64_t Size() const = 0;
    // The stream's bytes from its start, in order.
    virtual std::vector<Piece> Pieces() const = 0;
    // Whether a program waits to change one of the files. Cheap enough to ask after every
    // block the sender reads or writes; when it holds, the sender stops and calls
    // ConfirmUnchanged, which fails and lets that program go on.
    virtual bool ChangePending() const { return false; }
    // Throws UploadError, naming the file, when a file's bytes may no longer be the ones the
    // stream was built from. The sender asks once it has read the files' last bytes, before
    // it sends the body's last bytes.
    virtual void ConfirmUnchanged() const {}
    // Told by the sender that it reads the files no more for this send: changes cannot reach
    // what it sent.
    virtual void DoneReading() const {}
    // Told by the sender that it sends the stream once more from its first byte, on a new
    // connection, because the first send went no further than a proxy that asked who we
    // are: what was read for that one no longer counts.
    virtual void Restarted() const {}
    // Shown, in order, each run of file piece `index` as the sender has read it to send it.
    virtual void Copied(std::size_t /*index*/, std::span<const std::byte> /*bytes*/) const {}
    // Throws the failure of file piece `index` that the sender could not read: `error` is the
    // errno of a read that failed, 0 for a file that ended before its size.
    [[noreturn]] virtual void FailedReading(std::size_t /*index*/, int error) const {
        if (error == 0) throw UploadError(FailureKind::Input, "Stream read error");
        throw UploadError(FailureKind::Input, std::string("Read error: ") + std::strerror(error),
                          SystemCause(error));
    }

  protected:
    ByteStream() = default;
    ByteStream(const ByteStream&) = default;
    ByteStream& operator=(const ByteStream&) = default;
};
