#include "net/ReplyReader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "common/AsciiText.h"
#include "common/PrintableText.h"
#include "common/UploadError.h"

namespace net {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
// Limits that keep a broken or hostile server from making us hold unbounded data.
constexpr std::size_t kMaxLine = 100 * 1024;
constexpr std::size_t kMaxHeaders = 300 * 1024;
constexpr std::uint64_t kMaxBody = 256 * 1024 * 1024;
constexpr std::size_t kMaxChunkSizeDigits = 16;

UploadError ClosedGracefully() {
    return UploadError(FailureKind::Reply, "Connection Closed Gracefully.");
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
        if (EqualsIgnoringCase(text.substr(i, word.size()), word)) return true;
    return false;
}

bool Chunked(const ReplyHead& head) {
    const auto transferEncoding = head.Header("Transfer-Encoding");
    return transferEncoding && ContainsNoCase(*transferEncoding, "chunked");
}

// The code is the second blank-separated token of the status line.
int StatusCode(std::string_view line) {
    const auto first = line.find_first_not_of(' ');
    const auto gap = line.find(' ', first);
    if (first == std::string_view::npos || gap == std::string_view::npos) return 0;
    std::string_view token = line.substr(gap);
    token.remove_prefix(std::min(token.find_first_not_of(' '), token.size()));
    token = token.substr(0, token.find(' '));
    int code = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), code);
    if (error != std::errc() || end != token.data() + token.size() || token.size() != 3) return 0;
    return code;
}

// What a message may quote of a text of the reply (a header value, a chunk line).
std::string QuotedReplyText(std::string_view text) {
    constexpr std::size_t kShown = 40;
    std::string quoted = "\"";
    quoted.append(PrintableText(text.substr(0, kShown)))
        .append(text.size() > kShown ? "...\"" : "\"");
    return quoted;
}

UploadError LineTooLong() {
    return UploadError(FailureKind::Reply, "The server's reply has a line longer than 100 KiB");
}

UploadError BrokenChunk(std::uint64_t size) {
    return UploadError(FailureKind::Reply,
                       "The server's reply has a broken chunk: no line break after its " +
                           std::to_string(size) + " bytes of data");
}

UploadError BodyTooLarge() {
    return UploadError(FailureKind::Reply, "The server's reply body is larger than 256 MiB");
}

// Every Content-Length header (and every item of a comma-separated one) must be the same
// plain decimal number.
std::optional<std::uint64_t> ContentLength(const ReplyHead& head) {
    std::optional<std::uint64_t> length;
    for (const std::string_view header : head.Headers("Content-Length")) {
        std::string_view rest = header;
        do {
            const auto comma = rest.find(',');
            const std::string_view item = TrimBlanks(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
            std::uint64_t value = 0;
            const auto [end, error] =
                std::from_chars(item.data(), item.data() + item.size(), value);
            if (item.empty() || !std::isdigit(static_cast<unsigned char>(item.front())) ||
                error != std::errc() || end != item.data() + item.size())
                throw UploadError(
                    FailureKind::Reply,
                    "The server's reply has an invalid Content-Length: " + QuotedReplyText(header));
            if (length && *length != value)
                throw UploadError(FailureKind::Reply,
                                  "The server's reply has conflicting Content-Length values");
            length = value;
        } while (!rest.empty());
    }
    return length;
}

std::uint64_t ChunkSize(std::string_view line) {
    const std::string_view digits = TrimBlanks(line.substr(0, line.find(';')));
    std::uint64_t size = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
    if (digits.empty() || digits.size() > kMaxChunkSizeDigits || error != std::errc() ||
        end != digits.data() + digits.size() ||
        !std::isxdigit(static_cast<unsigned char>(digits.front())))
        throw UploadError(FailureKind::Reply,
                          "The server's reply has an invalid chunk size: " + QuotedReplyText(line));
    return size;
}

}  // namespace

std::optional<std::string_view> ReplyHead::Header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (EqualsIgnoringCase(key, name)) return std::string_view(value);
    return std::nullopt;
}

std::vector<std::string_view> ReplyHead::Headers(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const auto& [key, value] : headers)
        if (EqualsIgnoringCase(key, name)) values.emplace_back(value);
    return values;
}

bool ReplyHead::HasBody() const {
    return status != 204 && status != 304 && (status < 100 || status >= 200);
}

bool ReplyHead::KeepsConnection() const {
    const auto says = [this](std::string_view word) {
        for (const std::string_view name : {"Connection", "Proxy-Connection"})
            for (const std::string_view value : Headers(name))
                if (ContainsNoCase(value, word)) return true;
        return false;
    };
    if (says("close")) return false;
    return statusLine.starts_with("HTTP/1.1") || says("keep-alive");
}

EarlyStart ReadEarlyStart(std::string_view bytes) {
    // Lines as ReadLineOrEnd cuts them; a head too long to be an interim one is the reply's.
    std::size_t start = 0;
    for (int line = 0;; ++line) {
        const auto end = bytes.find('\n', start);
        if (end == std::string_view::npos)
            return bytes.size() > kMaxHeaders ? EarlyStart{EarlyStart::Kind::Final} : EarlyStart{};
        std::string_view text = bytes.substr(start, end - start);
        if (text.ends_with('\r')) text.remove_suffix(1);
        start = end + 1;
        if (line == 0) {
            const int status = StatusCode(text);
            if (status != 100) return {EarlyStart::Kind::Final, 0, status};
        } else if (text.empty()) {
            return {EarlyStart::Kind::Interim, start};
        }
    }
}

ReplyReader::ReplyReader(ByteSource& source) : source_(source), buffer_(kBufferSize) {}

bool ReplyReader::Fill() {
    if (begin_ == end_) begin_ = end_ = 0;
    if (end_ == buffer_.size()) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    const std::size_t got = source_.ReadSome(std::span(buffer_).subspan(end_));
    end_ += got;
    received_ += got;
    return got != 0;
}

// A line ends with LF; a CR before it is dropped. Empty when the stream ends first.
std::optional<std::string> ReplyReader::ReadLineOrEnd() {
    std::string line;
    for (;;) {
        const char* start = buffer_.data() + begin_;
        const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
        if (newline) {
            line.append(start, newline);
            begin_ += static_cast<std::size_t>(newline - start) + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() > kMaxLine) throw LineTooLong();
            return line;
        }
        line.append(start, end_ - begin_);
        begin_ = end_;
        if (line.size() > kMaxLine + 1) throw LineTooLong();  // one more may be the CR
        if (!Fill()) return std::nullopt;
    }
}

// The stream ending inside a line means the server went away in the middle of the framing.
std::string ReplyReader::ReadLine() {
    auto line = ReadLineOrEnd();
    if (!line) throw ClosedGracefully();
    return std::move(*line);
}

// Status line and header lines of all heads of one reply share one budget, so endless
// interim replies end as surely as one endless head.
std::string ReplyReader::ReadHeadLine() {
    std::string line = ReadLine();
    headBytes_ += line.size() + 2;
    if (headBytes_ > kMaxHeaders)
        throw UploadError(FailureKind::Reply, "The server's reply headers are larger than 300 KiB");
    return line;
}

ReplyHead ReplyReader::ReadOneHead() {
    ReplyHead head;
    head.statusLine = ReadHeadLine();
    head.status = StatusCode(head.statusLine);
    for (std::string line = ReadHeadLine(); !line.empty(); line = ReadHeadLine()) {
        if ((line.front() == ' ' || line.front() == '\t') && !head.headers.empty()) {
            // A folded line continues the previous header's value.
            head.headers.back().second += ' ';
            head.headers.back().second += TrimBlanks(line);
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        head.headers.emplace_back(
            std::string(TrimBlanks(std::string_view(line).substr(0, colon))),
            std::string(TrimBlanks(std::string_view(line).substr(colon + 1))));
    }
    return head;
}

ReplyHead ReplyReader::ReadHead() {
    headBytes_ = 0;
    for (;;) {
        ReplyHead head = ReadOneHead();
        if (head.status != 100) return head;
    }
}

std::uint64_t ReplyReader::Copy(std::uint64_t count, MemoryStream& into) {
    std::uint64_t copied = 0;
    while (copied < count) {
        if (begin_ == end_ && !Fill()) break;
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - copied, end_ - begin_));
        into.Write(std::string_view(buffer_.data() + begin_, take));
        begin_ += take;
        copied += take;
        bodyBytes_ += take;
    }
    return copied;
}

UploadError ReplyReader::CutShort() {
    source_.ConfirmEnd();
    return ClosedGracefully();
}

std::string ReplyReader::ReadChunkLine() {
    auto line = ReadLineOrEnd();
    if (!line) throw CutShort();
    return std::move(*line);
}

bool ReplyReader::ReadChunked(MemoryStream& into, std::uint64_t limit) {
    for (;;) {
        const std::uint64_t size = ChunkSize(ReadChunkLine());
        if (size == 0) break;
        if (size > limit - bodyBytes_) return false;
        if (Copy(size, into) != size) throw CutShort();
        // Only the line break may follow the data: anything else means the size and the
        // data disagree, and what the server meant cannot be known.
        if (!ReadChunkLine().empty()) throw BrokenChunk(size);
    }
    // Trailer fields up to the empty line; a server that closes here has sent the whole body.
    for (auto line = ReadLineOrEnd(); line && !line->empty(); line = ReadLineOrEnd()) {
    }
    return true;
}

void ReplyReader::ReadBody(const ReplyHead& head, MemoryStream& into) {
    bodyBytes_ = 0;
    framedEnd_ = false;
    if (!head.HasBody()) {
        framedEnd_ = true;
        return;
    }
    if (Chunked(head)) {
        if (!ReadChunked(into, kMaxBody)) throw BodyTooLarge();
        framedEnd_ = true;
    } else if (const auto length = ContentLength(head)) {
        if (*length > kMaxBody) throw BodyTooLarge();
        into.Reserve(into.Size() + *length);
        // A body the server cut short stays as it arrived, unless its end cannot be trusted.
        if (Copy(*length, into) != *length)
            source_.ConfirmEnd();
        else
            framedEnd_ = true;
    } else {
        // One byte more than allowed tells a body at the limit from one beyond it.
        if (Copy(kMaxBody + 1, into) > kMaxBody) throw BodyTooLarge();
        source_.ConfirmEnd();
    }
}

bool ReplyReader::SkipBody(const ReplyHead& head, std::uint64_t limit) {
    MemoryStream skipped;
    bodyBytes_ = 0;
    framedEnd_ = false;
    if (head.HasBody() && Chunked(head)) {
        // Read no further than `limit`: past it, the connection is not worth keeping, however
        // much more a proxy would send.
        framedEnd_ = ReadChunked(skipped, limit);
        return framedEnd_;
    }
    if (head.HasBody()) {
        const std::optional<std::uint64_t> length = ContentLength(head);
        if (!length || *length > limit) return false;
    }
    ReadBody(head, skipped);
    return framedEnd_;
}

}  // namespace net
