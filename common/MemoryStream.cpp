#include "common/MemoryStream.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/UploadError.h"

namespace {

constexpr std::uint64_t kMinCapacity = 64 * 1024;
constexpr std::uint64_t kPage = 4096;

[[noreturn]] void ExpandFailed() {
    throw UploadError(FailureKind::Memory, "Out of memory while expanding memory stream");
}

}  // namespace

MemoryStream::~MemoryStream() {
    Release();
}

MemoryStream::MemoryStream(MemoryStream&& other) noexcept
    : ByteStream(other),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

MemoryStream& MemoryStream::operator=(MemoryStream&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void MemoryStream::Release() {
    if (data_ != nullptr) munmap(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

void MemoryStream::Reserve(std::uint64_t capacity) {
    EnsureCapacity(capacity);
}

void MemoryStream::EnsureCapacity(std::uint64_t needed) {
    if (needed <= capacity_) return;
    if (needed > static_cast<std::uint64_t>(PTRDIFF_MAX) / 2) ExpandFailed();
    std::uint64_t capacity = std::max({needed, capacity_ * 2, kMinCapacity});
    capacity = (capacity + kPage - 1) / kPage * kPage;
    // A mapping grows in place or moves its pages, never copies them; and a request beyond
    // what the system can give fails here rather than in the allocator.
    void* p = data_ == nullptr ? mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                               : mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) ExpandFailed();
    data_ = static_cast<char*>(p);
    capacity_ = capacity;
}

void MemoryStream::Write(std::span<const std::byte> bytes) {
    if (bytes.empty()) return;
    EnsureCapacity(size_ + bytes.size());
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

void MemoryStream::Write(std::string_view text) {
    Write(std::as_bytes(std::span(text)));
}
