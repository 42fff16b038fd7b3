// A stock file of 2.5 GiB (sparse on disk) goes out whole, with exact lengths.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/e2e/Fixtures.h"
#include "tests/support/Replies.h"

namespace {

// Accepts one upload, keeps its head and the start of its body, counts the rest and
// answers "OK" once it has seen the whole Content-Length.
class CountingSink {
  public:
    // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. The
    // socket listens before the constructor returns, so a client can connect at once.
    CountingSink() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // On Linux the shutdown wakes a blocked accept4, so the join ends even when no client ever
    // came.
    ~CountingSink() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int Port() const { return port_; }
    // No lock guards this or the two below: read them once the run has ended, as Serve changes
    // them until it answers.
    const std::string& head() const { return head_; }
    const std::string& bodyStart() const { return bodyStart_; }
    std::uint64_t bodyBytes() const { return bodyBytes_; }

  private:
    void Serve() {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::vector<char> buf(1 << 20);
        std::string pending;
        std::uint64_t expected = 0;
        bool inBody = false;
        for (;;) {
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n <= 0) break;
            if (!inBody) {
                // The head may arrive in several reads, so the blank line is searched for in all
                // bytes joined so far.
                pending.append(buf.data(), static_cast<std::size_t>(n));
                const auto end = pending.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                head_ = pending.substr(0, end + 4);
                const auto at = head_.find("Content-Length: ");
                // "Content-Length: " has 16 characters, and stoull stops at the line break after
                // the digits. Without the header expected stays 0 and the answer goes out right
                // after the head.
                if (at != std::string::npos) expected = std::stoull(head_.substr(at + 16));
                // The read that completes the head may already hold the first bytes of the body.
                Count(pending.data() + end + 4, pending.size() - end - 4);
                inBody = true;
            } else {
                Count(buf.data(), static_cast<std::size_t>(n));
            }
            if (bodyBytes_ >= expected) break;
        }
        (void)!::write(fd, kOk.data(), kOk.size());
        ::close(fd);
    }
    void Count(const char* data, std::size_t size) {
        // The limit is tested before the append, so up to 4095 + 4096 = 8191 bytes can be kept.
        if (bodyStart_.size() < 4096) bodyStart_.append(data, std::min<std::size_t>(size, 4096));
        bodyBytes_ += size;
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string head_;
    std::string bodyStart_;
    std::uint64_t bodyBytes_ = 0;
};

TEST(LargeFile, OfTwoAndAHalfGibibytesIsSentWholeWithExactLengths) {
    // 2,684,354,560 bytes: above 2,147,483,647, so a size held in a signed 32-bit number would
    // overflow.
    constexpr std::uint64_t kSize = 2560ull << 20;
    DailyFiles files;
    const int fd = ::open(files.stock.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);  // sparse: no disk space used
    ::close(fd);
    CountingSink sink;
    ProgramCopy program;

    const RunResult run =
        Upload(program, files, "http://127.0.0.1:" + std::to_string(sink.Port()) + "/upload");

    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Two text parts (91 + name + value), three file parts (138 + name + file name + digits
    // of the size + "text/plain" + content) and the closing delimiter (50).
    const auto filePart = [](const std::string& name, const std::string& path, std::uint64_t size) {
        // For the stock part, with a 5-letter name and a 10-digit size: 138 + 5 + 10 + 10 +
        // 2,684,354,560 = 2,684,354,723, plus the length of its path.
        return 138 + name.size() + path.size() + std::to_string(size).size() + 10 + size;
    };
    const std::uint64_t expected =
        (91 + 7 + 4) + (91 + 8 + 2) + filePart("stock", files.stock, kSize) +
        filePart("delivery", files.delivery, files.deliveryBytes.size()) +
        filePart("openorder", files.openOrders, files.openOrdersBytes.size()) + 50;
    // The line breaks on both sides make the whole header line match, not a longer number that
    // begins with these digits.
    EXPECT_NE(sink.head().find("\r\nContent-Length: " + std::to_string(expected) + "\r\n"),
              std::string::npos)
        << sink.head();
    EXPECT_EQ(sink.bodyBytes(), expected);
    EXPECT_NE(sink.bodyStart().find("filename=\"" + files.stock +
                                    "\"\r\nContent-Length: " + std::to_string(kSize) + "\r\n"),
              std::string::npos);
}

}  // namespace
