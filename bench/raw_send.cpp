// The loopback ceiling for the upload timings: sends a request head and the given files to
// 127.0.0.1:PORT with sendfile (no body in memory, no copies in user space), then waits for
// the reply. Not an HTTP client; only a yardstick.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT FILE...\n", argv[0]);
        return 2;
    }
    std::vector<int> files;
    off_t total = 0;
    for (int i = 2; i < argc; ++i) {
        const int fd = ::open(argv[i], O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            std::perror(argv[i]);
            return 1;
        }
        files.push_back(fd);
        total += info.st_size;
    }
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        return 1;
    }
    const std::string head =
        "POST / HTTP/1.0\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n";
    if (::send(s, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) return 1;
    for (const int fd : files) {
        for (;;) {
            const ssize_t n = ::sendfile(s, fd, nullptr, 1 << 30);
            if (n < 0) {
                std::perror("sendfile");
                return 1;
            }
            if (n == 0) break;
        }
    }
    char reply[256];
    const ssize_t n = ::recv(s, reply, sizeof reply, MSG_WAITALL);
    return n > 0 && std::string(reply, n).ends_with("OK") ? 0 : 1;
}
