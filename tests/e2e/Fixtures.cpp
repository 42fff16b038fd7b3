/*
 * Gives the end-to-end tests a private copy of the program, three small input files, and the texts
 * to expect from a run. A test builds a ProgramCopy and a DailyFiles and hands both to Upload,
 * which turns them into a command line and returns the finished run. ExpectedBody and ErrorLine
 * rebuild what should have been sent or printed, while PythonReads, Field and MessageOf take the
 * real output apart for comparison.
 */
#include "tests/e2e/Fixtures.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

ProgramCopy::ProgramCopy() : exe_(dir_.Path() + "/daily-upload") {
    // Throws if the copy fails, so a test never goes on without its program.
    std::filesystem::copy_file(DAILY_UPLOAD_BINARY, exe_);
    ::chmod(exe_.c_str(), 0755);
}

RunResult ProgramCopy::Run(const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const SpawnOptions& options) const {
    std::vector<std::string> argv{exe_};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, ClearedEnvironment(env), std::chrono::seconds(60), options);
}

// The wrapper's words come first, so it is what gets started and the program is its argument:
// {"prlimit", "--as=150000000"} becomes prlimit --as=150000000 <exe> <args>.
RunResult ProgramCopy::RunThrough(const std::vector<std::string>& wrapper,
                                  const std::vector<std::string>& args,
                                  const std::vector<std::string>& env) const {
    std::vector<std::string> argv = wrapper;
    argv.push_back(exe_);
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, ClearedEnvironment(env));
}

std::unique_ptr<BackgroundProcess> ProgramCopy::Start(const std::vector<std::string>& args,
                                                      const std::vector<std::string>& env) const {
    std::vector<std::string> argv{exe_};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<BackgroundProcess>(argv, ClearedEnvironment(env), true);
}

// The explicit length 21 keeps the zero byte in the deliveries; a plain literal would end there,
// after 14 bytes. The open orders hold a line starting with "--", which must pass through as data
// although part delimiters start the same way.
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

// Without a match the result is a text that no real boundary can equal, so a comparison built on
// it fails visibly.
std::string BoundaryOf(const std::string& request) {
    std::smatch m;
    const std::regex re("Content-Type: multipart/form-data; boundary=(-{27}[0-9]{15})\r\n");
    return std::regex_search(request, m, re) ? m[1].str() : "<no boundary>";
}

// The line break before each delimiter belongs to the delimiter, so the file bytes are followed by
// nothing of their own. The user and password are the ones Upload passes, and a change there must
// be made here too.
std::string ExpectedBody(const std::string& b, const DailyFiles& f) {
    const auto file = [&](const std::string& name, const std::string& path,
                          const std::string& bytes) {
        return "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"" + name +
               "\"; filename=\"" + path + "\"\r\nContent-Length: " + std::to_string(bytes.size()) +
               "\r\nContent-Type: text/plain\r\n\r\n" + bytes;
    };
    return "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"coduser\"\r\n\r\ndemo" +
           "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\npw" +
           file("stock", f.stock, f.stockBytes) + file("delivery", f.delivery, f.deliveryBytes) +
           file("openorder", f.openOrders, f.openOrdersBytes) + "\r\n--" + b + "--\r\n";
}

RunResult Upload(const ProgramCopy& program, const DailyFiles& files, const std::string& address,
                 const std::vector<std::string>& extra, const std::vector<std::string>& env) {
    std::vector<std::string> args{"-a", address, "-u", "demo", "-p", "pw"};
    const std::vector<std::string> fileArgs = files.Args();
    args.insert(args.end(), fileArgs.begin(), fileArgs.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return program.Run(args, env);
}

std::string ErrorLine(std::string line, const std::string& address, const std::string& proxyPort) {
    // "http://host:port/..." -> "port"
    const auto hostStart = address.find("://") + 3;
    const auto colon = address.find(':', hostStart);
    const auto slash = address.find('/', hostStart);
    const std::string port = colon < slash ? address.substr(colon + 1, slash - colon - 1) : "80";
    return Filled(std::move(line), {{"{port}", port}, {"{proxy}", proxyPort}}) + "\n";
}

std::string AddressesTried(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type keeps the lookup from listing the same address once for each type, which
    // would inflate the count.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int count = 0;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) == 0) {
        for (const addrinfo* entry = list; entry; entry = entry->ai_next) ++count;
        ::freeaddrinfo(list);
    }
    return count > 1 ? " (" + std::to_string(count) + " addresses tried)" : "";
}

// Yields the release alone, or with git's commit count and short hash, as in
// "1.2.0+git57.abc1234". The release is read up to the next space after VERSION.
std::string VersionOfTheSources() {
    const std::string lists = ReadFile(DAILY_UPLOAD_SOURCE_DIR "/CMakeLists.txt");
    const std::string project = "project(daily-upload VERSION ";
    const auto at = lists.find(project);
    if (at == std::string::npos) return "";
    const auto start = at + project.size();
    const std::string release = lists.substr(start, lists.find(' ', start) - start);
    std::string git;
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; git.empty() && std::getline(folders, folder, ':');) {
        if (::access((folder + "/git").c_str(), X_OK) == 0) git = folder + "/git";
    }
    if (git.empty()) return release;
    // Line breaks at the end are stripped so that the answers can be joined into one version
    // string.
    const auto ask = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {git, "-C", DAILY_UPLOAD_SOURCE_DIR});
        std::string out = RunProgram(args).out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    std::error_code ignored;
    // Sources that merely lie inside some other repository must not take its commit count, so the
    // top folder has to be the source folder itself. Both paths are made canonical because a
    // symlink would make equal folders look different.
    const std::string top = ask({"rev-parse", "--show-toplevel"});
    if (top.empty() || std::filesystem::canonical(top, ignored) !=
                           std::filesystem::canonical(DAILY_UPLOAD_SOURCE_DIR, ignored))
        return release;
    return release + "+git" + ask({"rev-list", "--count", "HEAD"}) + "." +
           ask({"rev-parse", "--short=7", "HEAD"});
}

// Prints the number of records, then a line of tab-separated values for each chosen record; index
// "-1" picks the last, "all" picks all. Values come as JSON, so a string keeps its quotes, unless
// the path starts with "=". A path like "parts.0.sent" steps into lists by number, and a missing
// key reads as "absent".
std::string PythonReads(const std::string& output, const std::string& index,
                        const std::vector<std::string>& paths) {
    static const char* const kScript = R"(
import json, sys
text = open(sys.argv[1], 'rb').read().decode('utf-8')
lines = text.split('\n')
if lines[-1] != '':
    sys.exit('the output does not end with a line break')
records = [json.loads(line) for line in lines[:-1]]
if not all(isinstance(record, dict) for record in records):
    sys.exit('a line that is no JSON object')
def value(record, path):
    raw = path.startswith('=')
    for key in path.lstrip('=').split('.') if path.lstrip('=') else []:
        try:
            record = record[int(key)] if isinstance(record, list) else record[key]
        except (KeyError, IndexError):
            return 'absent'
    return record if raw else json.dumps(record, ensure_ascii=True)
print(len(records))
chosen = records if sys.argv[2] == 'all' else [records[int(sys.argv[2])]]
for record in chosen:
    print('\t'.join(value(record, path) for path in sys.argv[3:]))
)";
    TempDir dir;
    std::vector<std::string> argv{"/usr/bin/python3", "-c", kScript, dir.Write("out", output),
                                  index};
    argv.insert(argv.end(), paths.begin(), paths.end());
    const RunResult run = RunProgram(argv);
    // A failed script returns its error text as the value, so the test's comparison shows the
    // reason.
    return run.exitCode == 0 ? run.out : "python: " + run.err;
}

std::string Field(const std::string& output, const std::string& path) {
    const std::string read = PythonReads(output, "-1", {path});
    const auto lineBreak = read.find('\n');
    // Drops the count line: "1\nnull\n" becomes "null". A script error is passed on whole.
    if (read.starts_with("python: ") || lineBreak == std::string::npos) return read;
    std::string value = read.substr(lineBreak + 1);
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

// Removes the 14-character program prefix from each line that has it and joins the lines with ";
// ", giving the one-line form compared with the record's failure.message.
std::string MessageOf(const std::string& err) {
    std::string message;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("daily-upload: ")) line.erase(0, 14);
        message += (message.empty() ? "" : "; ") + line;
    }
    return message;
}
