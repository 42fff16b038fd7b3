#include "multipart/TMemoryStream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/UploadError.h"

namespace {

constexpr std::uint64_t kMinCapacity = 64 * 1024;
constexpr std::uint64_t kHugePage = 2 * 1024 * 1024;

std::uint64_t RoundUp(std::uint64_t n, std::uint64_t unit) {
    return (n + unit - 1) / unit * unit;
}

[[noreturn]] void ExpandFailed() {
    throw UploadError("Out of memory while expanding memory stream");
}

}  // namespace

TMemoryStream::~TMemoryStream() {
    Clear();
}

TMemoryStream::TMemoryStream(TMemoryStream&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      position_(std::exchange(other.position_, 0)) {}

TMemoryStream& TMemoryStream::operator=(TMemoryStream&& other) noexcept {
    if (this != &other) {
        Clear();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        position_ = std::exchange(other.position_, 0);
    }
    return *this;
}

void TMemoryStream::Clear() {
    if (data_ != nullptr) munmap(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = position_ = 0;
}

void TMemoryStream::Reserve(std::uint64_t capacity) {
    EnsureCapacity(capacity);
}

void TMemoryStream::EnsureCapacity(std::uint64_t needed) {
    if (needed <= capacity_) return;
    if (needed > static_cast<std::uint64_t>(PTRDIFF_MAX) / 2) ExpandFailed();
    std::uint64_t capacity = std::max({needed, capacity_ + capacity_ / 2, kMinCapacity});
    capacity = RoundUp(capacity, capacity >= kHugePage ? kHugePage : 4096);
    void* p;
    if (data_ == nullptr) {
        p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    } else {
        // mremap moves the page tables, not the bytes.
        p = mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    }
    if (p == MAP_FAILED) ExpandFailed();
    if (capacity >= kHugePage) madvise(p, capacity, MADV_HUGEPAGE);
    data_ = static_cast<char*>(p);
    capacity_ = capacity;
}

void TMemoryStream::Write(std::span<const std::byte> bytes) {
    if (bytes.empty()) return;
    EnsureCapacity(position_ + bytes.size());
    std::memcpy(data_ + position_, bytes.data(), bytes.size());
    position_ += bytes.size();
    size_ = std::max(size_, position_);
}

void TMemoryStream::Write(std::string_view text) {
    Write(std::as_bytes(std::span(text)));
}

std::uint64_t TMemoryStream::WriteFromFd(int fd, std::uint64_t count) {
    EnsureCapacity(position_ + count);
    std::uint64_t done = 0;
    while (done < count) {
        const std::uint64_t chunk = std::min<std::uint64_t>(count - done, 1u << 30);
        const ssize_t n = ::read(fd, data_ + position_ + done, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw UploadError(std::string("Read error: ") + std::strerror(errno));
        }
        if (n == 0) break;
        done += static_cast<std::uint64_t>(n);
    }
    position_ += done;
    size_ = std::max(size_, position_);
    return done;
}
