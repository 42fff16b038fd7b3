#include "multipart/MultiPartFormData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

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

class FileHandle {
  public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

TMultiPartFormDataStream::TMultiPartFormDataStream(Clock clock) : clock_(std::move(clock)) {
    boundary_ = MakeBoundary();
    contentTypeValue_ = "multipart/form-data; boundary=" + boundary_;
}

std::string TMultiPartFormDataStream::FormatBoundary(const LocalDateTime& t) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%02d%02d%02d%02d%02d%02d%03d", t.month % 100, t.day % 100,
                  t.year % 100, t.hour % 100, t.minute % 100, t.second % 100, t.millisecond % 1000);
    return std::string(27, '-') + digits;
}

std::string TMultiPartFormDataStream::MakeBoundary() const {
    return FormatBoundary(clock_());
}

void TMultiPartFormDataStream::AddTextField(std::string_view name, std::string_view value) {
    std::string part;
    part.reserve(91 + name.size() + value.size());
    part.append("\r\n--").append(boundary_).append(kCrLf);
    part.append("Content-Disposition: form-data; name=\"").append(name).append("\"\r\n");
    part.append(kCrLf);
    part.append(value);
    Write(part);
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
    Write(header);
}

void TMultiPartFormDataStream::AddFilePart(std::string_view name, const std::string& fileName,
                                           std::string_view contentType) {
    // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are accepted.
    FileHandle file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw UploadError("Cannot open file " + fileName);
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    WriteFilePartHeader(name, fileName, contentType, size);
    if (WriteFromFd(file.get(), size) != size) throw UploadError("Stream read error");
}

void TMultiPartFormDataStream::AddStreamPart(std::string_view name, std::string_view fileName,
                                             std::string_view contentType,
                                             const TMemoryStream& source) {
    WriteFilePartHeader(name, fileName, contentType, source.Size());
    Write(source.Bytes());
}

void TMultiPartFormDataStream::FinishBody() {
    std::string closing;
    closing.append("\r\n--").append(boundary_).append("--").append(kCrLf);
    Write(closing);
    SetPosition(0);
}
