#include "tests/e2e/Fixtures.h"

#include <sys/stat.h>

#include <filesystem>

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

RunResult Upload(const InstalledProgram& program, const DailyFiles& files,
                 const std::string& address, const std::vector<std::string>& extra,
                 const std::vector<std::string>& env) {
    std::vector<std::string> args{"-a", address, "-u", "demo", "-p", "pw"};
    const std::vector<std::string> fileArgs = files.Args();
    args.insert(args.end(), fileArgs.begin(), fileArgs.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return program.Run(args, env);
}
