/*
 * Builds a form body as a list of segments, each a run of text or one open file whose bytes are
 * not read here. The Add calls append in order and keep a running size; FinishBody comes last, as
 * it writes the closing delimiter. Pieces, PieceFiles and FailedReading share the segment list's
 * indexes, so a failed read leads back to its file. ConfirmUnchanged belongs before DoneReading: a
 * lease already given up no longer tells of a writer.
 */
#include "multipart/MultiPartFormData.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "common/UploadError.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";

// The file name is the one header value built from outside input: keep it on one line and
// inside its quotes, as browsers do.
std::string QuotedFileName(std::string_view fileName) {
    std::string out;
    out.reserve(fileName.size());
    for (char c : fileName) {
        switch (c) {
            case '"':
                out += "%22";
                break;
            case '\r':
                out += "%0D";
                break;
            case '\n':
                out += "%0A";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

// The boundary must be made first, since the header value holds a copy of it; the members'
// declaration order sees to that.
TMultiPartFormDataStream::TMultiPartFormDataStream(const Now& now)
    : boundary_(FormatBoundary(LocalTimeOf(now()))),
      contentTypeValue_("multipart/form-data; boundary=" + boundary_) {}

// 5 March 2019, 14:07:09.042 gives 030519140709042: 15 digits after 27 hyphens, 42 characters. The
// remainders keep each field from outgrowing its width.
std::string TMultiPartFormDataStream::FormatBoundary(const LocalTime& t) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%02d%02d%02d%02d%02d%02d%03d", t.month % 100, t.day % 100,
                  t.year % 100, t.hour % 100, t.minute % 100, t.second % 100, t.millisecond % 1000);
    return std::string(27, '-') + digits;
}

void TMultiPartFormDataStream::AddTextField(std::string_view name, std::string_view value) {
    std::string part;
    // 91 is the fixed part: 48 for the delimiter with its line breaks and 42-character boundary,
    // 41 for the disposition line, 2 for the blank line.
    part.reserve(91 + name.size() + value.size());
    part.append("\r\n--").append(boundary_).append(kCrLf);
    part.append("Content-Disposition: form-data; name=\"").append(name).append("\"\r\n");
    part.append(kCrLf);
    part.append(value);
    Append(part);
}

void TMultiPartFormDataStream::Append(std::string_view text) {
    // Text joins the run before it; only a file, or an empty list, starts a new one, so a field
    // followed by a file's header makes one piece.
    if (segments_.empty() || segments_.back().file) segments_.emplace_back();
    segments_.back().text.append(text);
    size_ += text.size();
}

void TMultiPartFormDataStream::WriteFilePartHeader(std::string_view name, std::string_view fileName,
                                                   std::string_view contentType,
                                                   std::uint64_t size) {
    std::string header;
    header.append("\r\n--").append(boundary_).append(kCrLf);
    header.append("Content-Disposition: form-data; name=\"").append(name).append("\"");
    header.append("; filename=\"").append(QuotedFileName(fileName)).append("\"\r\n");
    header.append("Content-Length: ").append(std::to_string(size)).append(kCrLf);
    header.append("Content-Type: ").append(contentType).append("\r\n\r\n");
    Append(header);
}

void TMultiPartFormDataStream::AddFilePart(std::string_view name, const std::string& fileName,
                                           std::string_view contentType, FailureKind kind) {
    std::unique_ptr<InputFile> file;
    try {
        // Opened before anything is appended, so a file that cannot be used leaves the body as it
        // was.
        file = std::make_unique<InputFile>(fileName);
    } catch (const UploadError& failure) {
        throw failure.WithKind(kind);
    }
    WriteFilePartHeader(name, fileName, contentType, file->Size());
    // Counts the size taken at opening, the same number the part's Content-Length and its piece
    // carry.
    size_ += file->Size();
    segments_.push_back({{}, std::move(file), kind});
}

void TMultiPartFormDataStream::FinishBody() {
    std::string closing;
    closing.append("\r\n--").append(boundary_).append("--").append(kCrLf);
    Append(closing);
}

std::vector<ByteStream::Piece> TMultiPartFormDataStream::Pieces() const {
    std::vector<Piece> pieces;
    pieces.reserve(segments_.size());
    for (const Segment& segment : segments_) {
        pieces.push_back(segment.file ? Piece::File(segment.file->Fd(), segment.file->Size())
                                      : Piece::Memory(std::as_bytes(std::span(segment.text))));
    }
    return pieces;
}

std::vector<const InputFile*> TMultiPartFormDataStream::PieceFiles() const {
    std::vector<const InputFile*> files;
    files.reserve(segments_.size());
    for (const Segment& segment : segments_) files.push_back(segment.file.get());
    return files;
}

bool TMultiPartFormDataStream::ChangePending() const {
    for (const Segment& segment : segments_) {
        if (segment.file && segment.file->WriterWaiting()) return true;
    }
    return false;
}

void TMultiPartFormDataStream::ConfirmUnchanged() const {
    std::optional<UploadError> first;
    for (const Segment& segment : segments_) {
        if (!segment.file) continue;
        try {
            segment.file->ConfirmUnchanged();
        } catch (const UploadError& e) {
            // Only the first failure in body order is kept; throwing here would leave later files
            // unchecked and their writers waiting.
            if (!first) first = e;
        }
    }
    if (first) throw *first;
}

void TMultiPartFormDataStream::FailedReading(std::size_t index, int error) const {
    const Segment& segment = segments_.at(index);
    if (!segment.file) ByteStream::FailedReading(index, error);
    // A zero error means the file ended before its recorded size.
    if (error != 0) {
        throw UploadError(segment.kind, std::string("Read error: ") + std::strerror(error),
                          SystemCause(error));
    }
    // A file that was changed under the body says so.
    ConfirmUnchanged();
    throw UploadError(segment.kind, "File " + segment.file->Path() + " is shorter than its size",
                      Cause::ShorterThanSize);
}

void TMultiPartFormDataStream::DoneReading() const {
    for (const Segment& segment : segments_) {
        // The descriptors stay open; they are closed when the segments are destroyed.
        if (segment.file) segment.file->GiveUpLease();
    }
}
