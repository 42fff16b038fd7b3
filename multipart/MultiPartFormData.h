// Writer of a multipart/form-data request body, held whole in memory.
#pragma once

#include <string>
#include <string_view>

#include "multipart/Clock.h"
#include "multipart/TMemoryStream.h"

class TMultiPartFormDataStream : public TMemoryStream {
  public:
    explicit TMultiPartFormDataStream(Clock clock = SystemLocalTime);

    const std::string& Boundary() const { return boundary_; }
    // The value for the request's Content-Type header.
    const std::string& ContentTypeValue() const { return contentTypeValue_; }

    // 27 hyphens and the clock's time as MMDDYYHHNNSSZZZ: always 42 characters.
    std::string MakeBoundary() const;
    static std::string FormatBoundary(const LocalDateTime& time);

    void AddTextField(std::string_view name, std::string_view value);
    // Appends the named file as a file part; "Cannot open file %s" when it cannot be read.
    void AddFilePart(std::string_view name, const std::string& fileName,
                     std::string_view contentType);
    // Appends the whole of `source`, whatever its position.
    void AddStreamPart(std::string_view name, std::string_view fileName,
                       std::string_view contentType, const TMemoryStream& source);
    // Appends the closing delimiter and rewinds to the start.
    void FinishBody();

  private:
    void WriteFilePartHeader(std::string_view name, std::string_view fileName,
                             std::string_view contentType, std::uint64_t size);

    Clock clock_;
    std::string boundary_;
    std::string contentTypeValue_;
};
