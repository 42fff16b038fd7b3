/*
 * Turns a batch run's arguments into upload values and finds the passwords the arguments leave
 * out. ApplyArguments and GivesPassword both follow WalkOptions, so they agree on which argument
 * is an option and which a value. With a PasswordEnvironment, BatchValues settles the service
 * password first, then applies the options, and last looks for a proxy password, which depends on
 * the proxy server the options gave. A password file that cannot be read ends these steps with an
 * UploadError.
 */
#include "core/CommandLine.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/AsciiText.h"
#include "common/PrintableText.h"
#include "common/UploadError.h"
#include "core/FindNewestFile.h"
#include "core/ProxyServer.h"

std::vector<std::string> CommandLineArguments(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && argv[i][0] != '\0') args.emplace_back(argv[i]);
    }
    return args;
}

namespace {

using Setter = void (*)(UploadValues&, const std::string&, const NewestFileFinder&);

struct Option {
    std::string_view name;
    Setter apply;
};

// Names are in lower case because WalkOptions lowers an argument before the look-up. A later
// option overwrites an earlier one: "-sf a.txt -d /x" ends with what the finder gives for /x, "-d
// /x -sf a.txt" with a.txt as the stock file.
const std::array<Option, 9> kOptions{{
    {"-u", [](UploadValues& v, const std::string& s, const NewestFileFinder&) { v.user = s; }},
    {"-p", [](UploadValues& v, const std::string& s, const NewestFileFinder&) { v.password = s; }},
    {"-a", [](UploadValues& v, const std::string& s, const NewestFileFinder&) { v.address = s; }},
    {"-sf", [](UploadValues& v, const std::string& s, const NewestFileFinder&) { v.stock = s; }},
    {"-df", [](UploadValues& v, const std::string& s, const NewestFileFinder&) { v.delivery = s; }},
    {"-of",
     [](UploadValues& v, const std::string& s, const NewestFileFinder&) { v.openOrders = s; }},
    {"-ps",
     [](UploadValues& v, const std::string& s, const NewestFileFinder&) { v.proxyServer = s; }},
    {"-pp",
     [](UploadValues& v, const std::string& s, const NewestFileFinder&) { v.proxyPort = s; }},
    {"-d",
     [](UploadValues& v, const std::string& folder, const NewestFileFinder& find) {
         v.stock = find(folder, "sto*.txt");
         v.delivery = find(folder, "del*.txt");
         v.openOrders = find(folder, "ope*.txt");
     }},
}};

const Option* FindOption(std::string_view name) {
    for (const Option& candidate : kOptions) {
        if (candidate.name == name) return &candidate;
    }
    return nullptr;
}

}  // namespace

std::vector<WalkStep> WalkOptions(std::span<const std::string> args) {
    std::vector<WalkStep> steps;
    std::size_t i = 0;
    while (i < args.size()) {
        const Option* match = FindOption(AsciiLower(args[i]));
        if (match == nullptr) {
            steps.push_back({{}, i, std::nullopt});
            ++i;
            continue;
        }
        // The name comes from the table, not the argument: it is in lower case, as GivesPassword's
        // comparison needs, and its text outlives `args`.
        steps.push_back(
            {match->name, i, i + 1 < args.size() ? std::optional(i + 1) : std::nullopt});
        // Steps over the value too: "-u", "-p", "x" gives -u the value "-p" and leaves "x" as no
        // option. After an option given last, i is one past the size, so the loop must test with
        // <.
        i += 2;
    }
    return steps;
}

void ApplyArguments(std::span<const std::string> args, UploadValues& values,
                    const NewestFileFinder& findNewest) {
    for (const WalkStep& step : WalkOptions(args)) {
        if (step.option.empty()) continue;
        const std::string value = step.value ? args[*step.value] : std::string();
        // Never null here: WalkOptions took the name from the same table.
        FindOption(step.option)->apply(values, value, findNewest);
    }
}

bool GivesPassword(std::span<const std::string> args) {
    for (const WalkStep& step : WalkOptions(args)) {
        if (step.option == "-p") return true;
    }
    return false;
}

UploadValues BatchValues(std::span<const std::string> args, const char* passwordFromEnvironment,
                         const NewestFileFinder& findNewest) {
    UploadValues values = InitialUploadValues();
    ApplyArguments(args, values, findNewest);
    // Asks the walk and not whether the password is empty, so that a -p with an empty value still
    // wins over the environment.
    if (passwordFromEnvironment != nullptr && !GivesPassword(args))
        values.password = passwordFromEnvironment;
    return values;
}

UploadValues BatchValues(std::span<const std::string> args, const char* passwordFromEnvironment) {
    return BatchValues(args, passwordFromEnvironment, FindNewestFile);
}

namespace {

// A password is one line; a longer first line is no password file but a mistake.
constexpr std::size_t kLongestPasswordLine = 4096;

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// Closes the file on each way out of FirstLineOf, throws included. Not copyable, because two
// owners would close the same number twice; the -1 of a failed open is held but not closed.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// The first line of the file at `path`, without its line end; none when the file is missing
// and `missingIsNone`. `what` names the file in the failure's message.
std::optional<std::string> FirstLineOf(const std::string& path, const std::string& what,
                                       bool missingIsNone) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        // Kept first, since building the message can change errno.
        const int error = errno;
        if (error == ENOENT && missingIsNone) return std::nullopt;
        throw UploadError(FailureKind::Password, what + ": " + std::strerror(error),
                          SystemCause(error));
    }
    // Up to the first line end, and never much past the longest line allowed.
    std::string text;
    char buffer[512];
    // Reads on until the text could hold the longest line with its CR LF, 4096 + 2 bytes. At 4097
    // bytes, a full line and its CR, one more read is needed to see the LF. With at most 512 bytes
    // a read, the text stays within 4609 bytes.
    while (text.find('\n') == std::string::npos && text.size() <= kLongestPasswordLine + 1) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            throw UploadError(FailureKind::Password, what + ": " + std::strerror(error),
                              SystemCause(error));
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    // Without a line end find gives npos, and min turns that into the whole text. A CR is dropped
    // only before an LF: "abc" CR LF gives "abc", while "abc" CR at the end of the file keeps its
    // CR. An empty file gives an empty password, not none.
    std::size_t end = std::min(text.find('\n'), text.size());
    if (end < text.size() && end > 0 && text[end - 1] == '\r') --end;
    if (end > kLongestPasswordLine)
        throw UploadError(FailureKind::Password, what + ": its first line is longer than " +
                                                     std::to_string(kLongestPasswordLine) +
                                                     " bytes");
    text.resize(end);
    return text;
}

}  // namespace

const PasswordNames kServicePassword{"DAILY_UPLOAD_PASSWORD", "DAILY_UPLOAD_PASSWORD_FILE",
                                     "password", "password"};
const PasswordNames kProxyPassword{"DAILY_UPLOAD_PROXY_PASSWORD",
                                   "DAILY_UPLOAD_PROXY_PASSWORD_FILE", "proxy-password",
                                   "proxy password"};

PasswordEnvironment PasswordEnvironment::OfThisProcess(const PasswordNames& names) {
    return {Variable(names.variable), Variable(names.fileVariable),
            Variable("CREDENTIALS_DIRECTORY"), &names};
}

std::optional<std::string> PasswordFrom(const PasswordEnvironment& env) {
    const PasswordNames& names = *env.names;
    if (!env.password.empty()) return env.password;
    // The first source that is set decides alone: a named file that is missing throws, and the
    // credentials directory is not tried.
    if (!env.passwordFile.empty()) {
        return FirstLineOf(env.passwordFile,
                           std::string("cannot read the ") + names.what + " file " +
                               PrintableText(env.passwordFile) + " (" + names.fileVariable + ")",
                           false);
    }
    // Here a missing file means no password: both passwords look in this directory, and it may
    // hold the credential of only one.
    if (!env.credentialsDirectory.empty()) {
        const std::string credential = env.credentialsDirectory + "/" + names.credential;
        return FirstLineOf(credential,
                           std::string("cannot read the ") + names.what + " credential " +
                               PrintableText(credential),
                           true);
    }
    return std::nullopt;
}

std::optional<std::string> ProxyPasswordFor(const std::string& proxyServer,
                                            const PasswordEnvironment& env) {
    if (!SplitProxyServer(proxyServer).UserWithoutPassword()) return std::nullopt;
    return PasswordFrom(env);
}

UploadValues BatchValues(std::span<const std::string> args, const PasswordEnvironment& env,
                         const PasswordEnvironment& proxyEnv, const NewestFileFinder& findNewest) {
    // Read before the options are applied, so a password file that cannot be read throws before -d
    // searches a folder.
    const std::optional<std::string> password =
        GivesPassword(args) ? std::nullopt : PasswordFrom(env);
    UploadValues values = BatchValues(args, nullptr, findNewest);
    if (password) values.password = *password;
    // Must follow the options, since -ps sets the proxy server that decides whether `proxyEnv` is
    // read.
    values.proxyPassword = ProxyPasswordFor(values.proxyServer, proxyEnv);
    return values;
}

UploadValues BatchValues(std::span<const std::string> args, const PasswordEnvironment& env,
                         const PasswordEnvironment& proxyEnv) {
    return BatchValues(args, env, proxyEnv, FindNewestFile);
}

UploadValues BatchValues(std::span<const std::string> args, const PasswordEnvironment& env,
                         const NewestFileFinder& findNewest) {
    // This proxy environment has names but no values, so PasswordFrom gives none and no proxy
    // password is set.
    return BatchValues(args, env, PasswordEnvironment{.names = &kProxyPassword}, findNewest);
}

UploadValues BatchValues(std::span<const std::string> args, const PasswordEnvironment& env) {
    return BatchValues(args, env, FindNewestFile);
}
