// In-memory, growable byte stream: the reply buffer (and the empty body of a proxy's CONNECT).
// Its memory is mapped rather than allocated, so that it grows in place and a size beyond what
// the system gives fails as FailureKind::Memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/ByteStream.h"

class MemoryStream : public ByteStream {
  public:
    MemoryStream() = default;
    ~MemoryStream() override;
    MemoryStream(MemoryStream&& other) noexcept;
    MemoryStream& operator=(MemoryStream&& other) noexcept;
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    std::uint64_t Size() const override { return size_; }
    std::vector<Piece> Pieces() const override { return {Piece::Memory(Bytes())}; }

    // Makes room for at least `capacity` bytes without changing the size.
    void Reserve(std::uint64_t capacity);
    // Appends at the end, growing the stream as needed.
    void Write(std::span<const std::byte> bytes);
    void Write(std::string_view text);

    std::string_view View() const { return {data_, static_cast<std::size_t>(size_)}; }
    std::span<const std::byte> Bytes() const {
        return {reinterpret_cast<const std::byte*>(data_), static_cast<std::size_t>(size_)};
    }

  private:
    void EnsureCapacity(std::uint64_t needed);
    // Empties the stream and releases its memory.
    void Release();

    char* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t capacity_ = 0;
};
