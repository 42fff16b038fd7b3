#include "net/ReplyReader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "common/UploadError.h"

namespace net {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
// Room made up front for a body of announced length; more grows as it arrives.
constexpr std::uint64_t kReserveLimit = 256 * 1024 * 1024;

UploadError ClosedGracefully() {
    return UploadError("Connection Closed Gracefully.");
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
        if (SameName(text.substr(i, word.size()), word)) return true;
    return false;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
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

std::optional<std::uint64_t> ContentLength(const ReplyHead& head) {
    const auto text = head.Header("Content-Length");
    if (!text) return std::nullopt;
    const std::string_view digits = Trim(*text);
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return length;
}

}  // namespace

std::optional<std::string_view> ReplyHead::Header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (SameName(key, name)) return std::string_view(value);
    return std::nullopt;
}

std::vector<std::string_view> ReplyHead::Headers(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const auto& [key, value] : headers)
        if (SameName(key, name)) values.emplace_back(value);
    return values;
}

bool ReplyHead::HasBody() const {
    return status != 204 && status != 304 && (status < 100 || status >= 200);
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
            return line;
        }
        line.append(start, end_ - begin_);
        begin_ = end_;
        if (!Fill()) return std::nullopt;
    }
}

// The stream ending inside a line means the server went away in the middle of the framing.
std::string ReplyReader::ReadLine() {
    auto line = ReadLineOrEnd();
    if (!line) throw ClosedGracefully();
    return std::move(*line);
}

ReplyHead ReplyReader::ReadOneHead() {
    ReplyHead head;
    head.statusLine = ReadLine();
    head.status = StatusCode(head.statusLine);
    for (std::string line = ReadLine(); !line.empty(); line = ReadLine()) {
        if ((line.front() == ' ' || line.front() == '\t') && !head.headers.empty()) {
            // A folded line continues the previous header's value.
            head.headers.back().second += ' ';
            head.headers.back().second += Trim(line);
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        head.headers.emplace_back(std::string(Trim(std::string_view(line).substr(0, colon))),
                                  std::string(Trim(std::string_view(line).substr(colon + 1))));
    }
    return head;
}

ReplyHead ReplyReader::ReadHead() {
    for (;;) {
        ReplyHead head = ReadOneHead();
        if (head.status != 100) return head;
    }
}

std::uint64_t ReplyReader::Copy(std::uint64_t count, TMemoryStream& into) {
    std::uint64_t copied = 0;
    while (copied < count) {
        if (begin_ == end_ && !Fill()) break;
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - copied, end_ - begin_));
        into.Write(std::string_view(buffer_.data() + begin_, take));
        begin_ += take;
        copied += take;
    }
    return copied;
}

void ReplyReader::ReadChunked(TMemoryStream& into) {
    for (;;) {
        const std::string line = ReadLine();
        const std::string_view sizeText = Trim(std::string_view(line).substr(0, line.find(';')));
        std::uint64_t size = 0;
        std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size, 16);
        if (size == 0) break;
        if (Copy(size, into) != size) throw ClosedGracefully();
        ReadLine();  // the line break after the chunk's data
    }
    // Trailer fields up to the empty line; a server that closes here has sent the whole body.
    for (auto line = ReadLineOrEnd(); line && !line->empty(); line = ReadLineOrEnd()) {
    }
}

void ReplyReader::ReadBody(const ReplyHead& head, TMemoryStream& into) {
    if (!head.HasBody()) return;
    const auto transferEncoding = head.Header("Transfer-Encoding");
    if (transferEncoding && ContainsNoCase(*transferEncoding, "chunked")) {
        ReadChunked(into);
    } else if (const auto length = ContentLength(head)) {
        into.Reserve(into.Position() + std::min(*length, kReserveLimit));
        Copy(*length, into);  // a body cut short by the server stays as it arrived
    } else {
        Copy(UINT64_MAX, into);
        source_.ConfirmEnd();
    }
}

}  // namespace net
