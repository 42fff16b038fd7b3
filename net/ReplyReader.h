// Reads an HTTP/1.x reply from a byte source: the status line (skipping "100 Continue"),
// the headers, and the body framed by Content-Length, chunks or the end of the stream,
// within limits on line, header and body sizes that no sane reply reaches.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/MemoryStream.h"
#include "common/UploadError.h"
#include "net/ByteSource.h"

namespace net {

struct ReplyHead {
    std::string statusLine;  // without its line break
    int status = 0;          // 0 when the status line carries no readable code
    std::vector<std::pair<std::string, std::string>> headers;

    // The first header of that name (names compare without regard to case).
    std::optional<std::string_view> Header(std::string_view name) const;
    std::vector<std::string_view> Headers(std::string_view name) const;
    bool HasBody() const;
    // Whether the server keeps the connection open after this reply: HTTP/1.1 unless it says
    // "close", HTTP/1.0 only when it says "keep-alive" (in Connection or Proxy-Connection).
    bool KeepsConnection() const;
};

// How a reply begins that arrived while the request was still going out.
struct EarlyStart {
    enum class Kind {
        Unknown,  // too little yet to tell
        Interim,  // an interim "100" head, which the request goes on past
        Final     // the status line of the reply itself
    } kind = Kind::Unknown;
    std::size_t interimLength = 0;  // Interim: the bytes of that head
    int status = 0;                 // Final: its status code, 0 when unreadable
};
EarlyStart ReadEarlyStart(std::string_view bytes);

class ReplyReader {
  public:
    explicit ReplyReader(ByteSource& source);

    // Status line and headers of the next reply that is not an interim "100".
    ReplyHead ReadHead();
    // The body that follows `head`, appended to `into` as it arrives.
    void ReadBody(const ReplyHead& head, MemoryStream& into);
    // Reads past the body that follows `head` when it is framed (a length, chunks or none)
    // and at most `limit` bytes: false when its end is the end of the stream or further.
    bool SkipBody(const ReplyHead& head, std::uint64_t limit);
    // Whether the last body ended by its framing, with no byte read beyond it: the stream
    // can carry another reply.
    bool AtMessageEnd() const { return framedEnd_ && begin_ == end_; }
    // Whether any byte of a reply arrived.
    bool Started() const { return received_ > 0; }

  private:
    bool Fill();
    std::optional<std::string> ReadLineOrEnd();
    std::string ReadLine();
    std::string ReadHeadLine();
    ReplyHead ReadOneHead();
    // The failure for a stream that ended inside the framing of a chunked body.
    UploadError CutShort();
    std::string ReadChunkLine();
    // The chunks' data into `into` up to the last chunk and its trailer; false, with the
    // chunk that would pass it unread, when their data would pass `limit` bytes.
    bool ReadChunked(MemoryStream& into, std::uint64_t limit);
    // Copies up to `count` bytes; returns how many arrived before the end of the stream.
    std::uint64_t Copy(std::uint64_t count, MemoryStream& into);

    ByteSource& source_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t headBytes_ = 0;
    std::uint64_t bodyBytes_ = 0;
    bool framedEnd_ = false;
    std::uint64_t received_ = 0;
};

}  // namespace net
