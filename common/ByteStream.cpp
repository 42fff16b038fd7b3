/*
 * Copies the stream's next bytes into a caller's buffer, whichever pieces they lie in. Read walks
 * the pieces from the start, skips those before `position_` and moves it on as it copies.
 */
#include "common/ByteStream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/UploadError.h"

std::size_t ByteStream::Read(std::span<std::byte> into) {
    std::size_t done = 0;
    std::uint64_t start = 0;  // where the current piece begins in the stream
    for (const Piece& piece : Pieces()) {
        if (done == into.size()) break;
        const std::uint64_t end = start + piece.size;
        if (position_ < end) {
            // With pieces of 100 and 50 bytes and position 120, the second piece is read from
            // offset 20.
            const std::uint64_t offset = position_ - start;
            const std::size_t count = static_cast<std::size_t>(
                std::min<std::uint64_t>(end - position_, into.size() - done));
            if (piece.InMemory()) {
                std::memcpy(into.data() + done, piece.bytes.data() + offset, count);
            } else {
                for (std::size_t got = 0; got < count;) {
                    // pread names its own offset, so the descriptor's file position neither
                    // matters nor moves.
                    const ssize_t n = ::pread(piece.fd, into.data() + done + got, count - got,
                                              static_cast<off_t>(offset + got));
                    if (n < 0 && errno == EINTR) continue;
                    // A result of 0 means the file ended before the piece's size.
                    if (n <= 0) throw UploadError(FailureKind::Input, "Stream read error");
                    got += static_cast<std::size_t>(n);
                }
            }
            done += count;
            position_ += count;
        }
        start = end;
    }
    // Less than the buffer's size only when the stream has ended.
    return done;
}
