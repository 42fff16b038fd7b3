// The multipart/form-data request body, written part by part and read as a ByteStream of
// pieces: the part headers and texts in memory, each file an open file under a lease (see
// InputFile) whose bytes the sender reads as it sends them. Its boundary is made of the local
// time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/ByteStream.h"
#include "common/UploadError.h"
#include "common/WallClock.h"
#include "multipart/InputFile.h"

class TMultiPartFormDataStream : public ByteStream {
  public:
    // The boundary is made of the local time `now` gives.
    explicit TMultiPartFormDataStream(const Now& now = WallClock::now);

    const std::string& Boundary() const { return boundary_; }
    // The value for the request's Content-Type header.
    const std::string& ContentTypeValue() const { return contentTypeValue_; }

    // 27 hyphens and `time` as MMDDYYHHNNSSZZZ: always 42 characters.
    static std::string FormatBoundary(const LocalTime& time);

    // Each Add appends at the end of the body.
    void AddTextField(std::string_view name, std::string_view value);
    // Opens the named file and appends it as a file part of the size it has now; "Cannot open
    // file %s" when it cannot be read or another program has it open for writing. The file
    // stays open, and guarded against writers, until the body is released. Its failures,
    // then and while it is sent, are of the kind `kind`.
    void AddFilePart(std::string_view name, const std::string& fileName,
                     std::string_view contentType, FailureKind kind = FailureKind::Input);
    // Appends the closing delimiter.
    void FinishBody();

    std::uint64_t Size() const override { return size_; }
    std::vector<Piece> Pieces() const override;
    // The file behind each piece of Pieces(), null for a run of text.
    std::vector<const InputFile*> PieceFiles() const;
    bool ChangePending() const override;
    // Whether every file is still as it was opened; throws UploadError naming one that is not,
    // once every file found changed has let its writer go on.
    void ConfirmUnchanged() const override;
    // Gives up the files' leases.
    void DoneReading() const override;
    // Names the file: "File %s is shorter than its size" (once it is known not to have
    // changed), or the read's own failure.
    [[noreturn]] void FailedReading(std::size_t index, int error) const override;

  private:
    // A run of text, or one file.
    struct Segment {
        std::string text;
        std::unique_ptr<InputFile> file;
        FailureKind kind = FailureKind::Input;  // of the file's failures
    };

    void Append(std::string_view text);
    void WriteFilePartHeader(std::string_view name, std::string_view fileName,
                             std::string_view contentType, std::uint64_t size);

    std::string boundary_;
    std::string contentTypeValue_;
    std::vector<Segment> segments_;
    std::uint64_t size_ = 0;
};
