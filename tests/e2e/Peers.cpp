#include "tests/e2e/Peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

InstalledProgram::InstalledProgram() : exe_(dir_.path() + "/daily-upload") {
    std::filesystem::copy_file(DAILY_UPLOAD_BINARY, exe_);
    ::chmod(exe_.c_str(), 0755);
}

RunResult InstalledProgram::Run(const std::vector<std::string>& args,
                                const std::vector<std::string>& env) const {
    std::vector<std::string> argv{exe_};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, env);
}

DailyFiles::DailyFiles()
    : stockBytes("ART001;WIDGET;120\r\nART002;\"GADGET\";7\r\n"),
      deliveryBytes(std::string("DDT1;20261215;\x00\xff;20\r\n", 21)),
      openOrdersBytes("ORD9;ART002;3\n--not-a-boundary\r\n") {
    stock = dir.Write("sto20261215.txt", stockBytes);
    delivery = dir.Write("del20261215.txt", deliveryBytes);
    openOrders = dir.Write("ope20261215.txt", openOrdersBytes);
}

std::vector<std::string> DailyFiles::Args() const {
    return {"-sf", stock, "-df", delivery, "-of", openOrders};
}

Receiver::Receiver(const std::string& user, const std::string& password) {
    std::vector<std::string> argv{
        "/usr/bin/env", "python3",    DAILY_UPLOAD_SOURCE_DIR "/tools/receiver.py", "--port", "0",
        "--save-dir",   saved_.path()};
    if (!user.empty() || !password.empty()) {
        argv.insert(argv.end(), {"--user", user, "--password", password});
    }
    process_ = std::make_unique<BackgroundProcess>(argv);
    port_ = std::stoi(process_->ReadLine());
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

RunResult Upload(const InstalledProgram& program, const DailyFiles& files,
                 const std::string& address, const std::vector<std::string>& extra,
                 const std::vector<std::string>& env) {
    std::vector<std::string> args{"-a", address, "-u", "demo", "-p", "pw"};
    const std::vector<std::string> fileArgs = files.Args();
    args.insert(args.end(), fileArgs.begin(), fileArgs.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return program.Run(args, env);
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
