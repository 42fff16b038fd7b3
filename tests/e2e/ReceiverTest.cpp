// The real program against the reference receiver, directly and through tinyproxy.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/Fixtures.h"

namespace {

TEST(BatchUpload, DeliversEveryFieldAndFileByteForByteAndEndsWithZero) {
    Receiver receiver("demo", "s3cr%t \"x\"");
    DailyFiles files;
    ProgramCopy program;
    std::vector<std::string> args{"-a", receiver.Url(), "-u", "demo", "-p", "s3cr%t \"x\""};
    const std::vector<std::string> fileArgs = files.Args();
    args.insert(args.end(), fileArgs.begin(), fileArgs.end());

    const RunResult run = program.Run(args);

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile(receiver.Saved().Path() + "/stock"), files.stockBytes);
    EXPECT_EQ(ReadFile(receiver.Saved().Path() + "/delivery"), files.deliveryBytes);
    EXPECT_EQ(ReadFile(receiver.Saved().Path() + "/openorder"), files.openOrdersBytes);
    const std::string log = ReadFile(program.Log());
    EXPECT_TRUE(log.starts_with("OK\r\ncoduser: demo\r\n")) << log;
    EXPECT_NE(log.find("stock: " + files.stock + " "), std::string::npos) << log;
}

TEST(BatchUpload, FindsTheNewestFilesOfAFolder) {
    Receiver receiver;
    DailyFiles files;
    files.dir.Write("sto20261214.txt", "yesterday");
    files.dir.SetTime("sto20261214.txt", 1700000000);
    ProgramCopy program;

    const RunResult run =
        program.Run({"-a", receiver.Url(), "-u", "u", "-p", "p", "-d", files.dir.Path()});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(receiver.Saved().Path() + "/stock"), files.stockBytes);
    EXPECT_EQ(ReadFile(receiver.Saved().Path() + "/openorder"), files.openOrdersBytes);
}

TEST(BatchUpload, WithAWrongPasswordEndsWithOneAndLogsTheReply) {
    Receiver receiver("demo", "right");
    DailyFiles files;
    ProgramCopy program;
    std::vector<std::string> args{"-a", receiver.Url(), "-u", "demo", "-p", "wrong"};
    const std::vector<std::string> fileArgs = files.Args();
    args.insert(args.end(), fileArgs.begin(), fileArgs.end());

    const RunResult run = program.Run(args);

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "daily-upload: the service did not accept the upload: ERROR wrong user code or "
              "password\n");
    EXPECT_TRUE(ReadFile(program.Log()).starts_with("ERROR wrong user code or password\r\n"));
}

TEST(BatchUpload, ThroughTinyproxyReachesTheReceiver) {
    Receiver receiver("demo", "demo");
    Tinyproxy proxy;
    DailyFiles files;
    ProgramCopy program;
    std::vector<std::string> args{
        "-a",   receiver.Url(), "-u",        "demo", "-p",
        "demo", "-ps",          "127.0.0.1", "-pp",  std::to_string(proxy.Port())};
    const std::vector<std::string> fileArgs = files.Args();
    args.insert(args.end(), fileArgs.begin(), fileArgs.end());

    const RunResult run = program.Run(args);

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(receiver.Saved().Path() + "/delivery"), files.deliveryBytes);
}

TEST(BatchUpload, WithAMissingFileSendsNothingEmptiesTheLogAndSaysWhy) {
    Receiver receiver;
    DailyFiles files;
    ProgramCopy program;
    program.Dir().Write("daily-upload.log", "previous reply");
    const std::string missing = files.dir.Path() + "/del-missing.txt";

    const RunResult run = program.Run(
        {"-a", receiver.Url(), "-sf", files.stock, "-df", missing, "-of", files.openOrders});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "daily-upload: cannot read the deliveries file " + missing +
                           " (-df or -d): no such file\n");
    EXPECT_TRUE(std::filesystem::exists(program.Log()));
    EXPECT_EQ(ReadFile(program.Log()), "");
    EXPECT_FALSE(std::filesystem::exists(receiver.Saved().Path() + "/stock"));
}

}  // namespace
