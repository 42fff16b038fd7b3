#include "multipart/TMemoryStream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/UploadError.h"

namespace {

constexpr std::uint64_t kMinCapacity = 64 * 1024;
constexpr std::uint64_t kPage = 4096;
constexpr std::uint64_t kHugePage = 2 * 1024 * 1024;

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

std::uint64_t RoundUp(std::uint64_t n, std::uint64_t unit) {
    return (n + unit - 1) / unit * unit;
}

[[noreturn]] void ExpandFailed() {
    throw UploadError("Out of memory while expanding memory stream");
}

// An anonymous mapping of `size` bytes. Whole huge pages are placed on a huge-page boundary,
// since transparent huge pages only back aligned 2 MiB ranges.
char* Map(std::uint64_t size) {
    const bool huge = size >= kHugePage;
    const std::uint64_t slack = huge ? kHugePage : 0;
    void* p =
        mmap(nullptr, size + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) ExpandFailed();
    auto* base = static_cast<char*>(p);
    if (!huge) return base;
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    const std::uint64_t head = RoundUp(address, kHugePage) - address;
    if (head != 0) munmap(base, head);
    if (slack - head != 0) munmap(base + head + size, slack - head);
    return base + head;
}

}  // namespace

TMemoryStream::~TMemoryStream() {
    Clear();
}

TMemoryStream::TMemoryStream(TMemoryStream&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      position_(std::exchange(other.position_, 0)),
      populated_(std::exchange(other.populated_, 0)) {}

TMemoryStream& TMemoryStream::operator=(TMemoryStream&& other) noexcept {
    if (this != &other) {
        Clear();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        position_ = std::exchange(other.position_, 0);
        populated_ = std::exchange(other.populated_, 0);
    }
    return *this;
}

void TMemoryStream::Clear() {
    if (data_ != nullptr) munmap(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = position_ = populated_ = 0;
}

void TMemoryStream::Reserve(std::uint64_t capacity) {
    EnsureCapacity(capacity);
}

void TMemoryStream::EnsureCapacity(std::uint64_t needed) {
    if (needed <= capacity_) return;
    if (needed > static_cast<std::uint64_t>(PTRDIFF_MAX) / 2) ExpandFailed();
    std::uint64_t capacity = std::max({needed, capacity_ + capacity_ / 2, kMinCapacity});
    // From half a huge page on, whole huge pages: one trap per 2 MiB instead of 512.
    capacity = RoundUp(capacity, capacity >= kHugePage / 2 ? kHugePage : kPage);
    char* p = Map(capacity);
    if (capacity >= kHugePage) madvise(p, capacity, MADV_HUGEPAGE);
    if (data_ != nullptr && capacity_ < kHugePage && capacity >= kHugePage) {
        // Small pages moved in would keep the first 2 MiB from being one huge page; the
        // few bytes are copied instead.
        std::memcpy(p, data_, size_);
        munmap(data_, capacity_);
        populated_ = 0;
    } else if (data_ != nullptr) {
        // Moves the page tables onto the new range, not the bytes; the new range is
        // replaced, so its alignment and advice are kept.
        if (mremap(data_, capacity_, capacity, MREMAP_MAYMOVE | MREMAP_FIXED, p) == MAP_FAILED) {
            munmap(p, capacity);
            ExpandFailed();
        }
    }
    data_ = p;
    capacity_ = capacity;
}

void TMemoryStream::Populate(std::uint64_t end) {
    // Huge pages about to be written are brought in with one call rather than a trap each.
    if (end <= populated_ || capacity_ < kHugePage) return;
    end = std::min(RoundUp(end, kHugePage), capacity_);
    if (madvise(data_ + populated_, end - populated_, MADV_POPULATE_WRITE) != 0 &&
        errno == ENOMEM) {
        ExpandFailed();
    }
    populated_ = end;
}

void TMemoryStream::Write(std::span<const std::byte> bytes) {
    if (bytes.empty()) return;
    EnsureCapacity(position_ + bytes.size());
    Populate(position_ + bytes.size());
    std::memcpy(data_ + position_, bytes.data(), bytes.size());
    position_ += bytes.size();
    size_ = std::max(size_, position_);
}

void TMemoryStream::Write(std::string_view text) {
    Write(std::as_bytes(std::span(text)));
}

std::uint64_t TMemoryStream::WriteFromFd(int fd, std::uint64_t count) {
    EnsureCapacity(position_ + count);
    Populate(position_ + count);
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
