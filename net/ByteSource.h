// Where the reply reader takes its bytes from: a live connection, or a fake one in tests.
#pragma once

#include <cstddef>
#include <span>

namespace net {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads at least one byte into `into` (not empty); returns 0 at the end of the stream.
    // Failures throw UploadError.
    virtual std::size_t ReadSome(std::span<char> into) = 0;
    // Called when the end of the stream ends a reply body, by design or before its framing
    // said; throws when that end cannot be trusted to be the one the server sent.
    virtual void ConfirmEnd() {}
};

}  // namespace net
