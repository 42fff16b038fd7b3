// In-memory, growable, seekable byte stream: the request body and the reply buffer.
// Large contents live in anonymous memory mapped in 2 MiB-aligned huge pages, grown with
// mremap and faulted in ahead of each write, so filling hundreds of MiB does not pay a page
// fault per 4 KiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

class TMemoryStream {
  public:
    TMemoryStream() = default;
    ~TMemoryStream();
    TMemoryStream(TMemoryStream&& other) noexcept;
    TMemoryStream& operator=(TMemoryStream&& other) noexcept;
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;

    std::uint64_t Size() const { return size_; }
    std::uint64_t Position() const { return position_; }
    void SetPosition(std::uint64_t position) { position_ = position; }

    // Makes room for at least `capacity` bytes without changing the size.
    void Reserve(std::uint64_t capacity);
    // Writes at the current position, growing the stream as needed.
    void Write(std::span<const std::byte> bytes);
    void Write(std::string_view text);
    // Reads up to `count` bytes of an open descriptor straight into the stream at the
    // current position. Returns how many were read (less only at end of file).
    std::uint64_t WriteFromFd(int fd, std::uint64_t count);
    // Empties the stream and releases its memory.
    void Clear();

    std::string_view View() const { return {data_, static_cast<std::size_t>(size_)}; }
    std::span<const std::byte> Bytes() const {
        return {reinterpret_cast<const std::byte*>(data_), static_cast<std::size_t>(size_)};
    }

  private:
    void EnsureCapacity(std::uint64_t needed);
    // Faults in the pages up to `end` (rounded up to the mapping's page unit) ahead of a write.
    void Populate(std::uint64_t end);

    char* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t capacity_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t populated_ = 0;  // bytes from the start known to be backed by memory
};
