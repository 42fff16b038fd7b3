#include "tests/support/Peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

std::vector<std::string> Python(std::vector<std::string> script) {
    script.insert(script.begin(), {"/usr/bin/env", "python3"});
    return script;
}

}  // namespace

Receiver::Receiver(const std::string& user, const std::string& password) {
    std::vector<std::string> script{DAILY_UPLOAD_SOURCE_DIR "/tools/receiver.py", "--port", "0",
                                    "--save-dir", saved_.Path()};
    if (!user.empty() || !password.empty()) {
        script.insert(script.end(), {"--user", user, "--password", password});
    }
    process_ = std::make_unique<BackgroundProcess>(Python(script));
    port_ = std::stoi(process_->ReadLine());
}

Receiver::Receiver(std::vector<std::string> script)
    : process_(std::make_unique<BackgroundProcess>(Python(std::move(script)))),
      port_(std::stoi(process_->ReadLine())) {}

std::unique_ptr<Receiver> Receiver::Slow(const std::string& delay) {
    return std::unique_ptr<Receiver>(new Receiver(
        {DAILY_UPLOAD_SOURCE_DIR "/tests/support/slow_receiver.py", "--delay", delay}));
}

std::string Receiver::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/uploadmanager/ricevifile.asp";
}

Tinyproxy::Tinyproxy() : port_(FreeLoopbackPort()) {
    const bool root = ::geteuid() == 0;
    const std::string conf = dir_.Write(
        "tinyproxy.conf", "Port " + std::to_string(port_) +
                              "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\nMaxClients 20\n"
                              "DisableViaHeader Yes\nLogLevel Critical\n" +
                              std::string(root ? "User nobody\nGroup nogroup\n" : ""));
    process_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", conf});
    if (!WaitForPort(port_)) throw std::runtime_error("tinyproxy did not start");
}

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool WaitForPort(int port) {
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}
