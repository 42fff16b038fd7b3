#include "batch/CommandLine.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "batch/FindNewestFile.h"
#include "common/AsciiText.h"
#include "common/PrintableText.h"
#include "common/UploadError.h"
#include "core/DailyFiles.h"

std::vector<std::string> CommandLineArguments(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && argv[i][0] != '\0') args.emplace_back(argv[i]);
    }
    return args;
}

namespace {

// The options that set one value each; "-d" sets the three files' paths, and each file has
// an option of its own (kDailyFiles).
struct ValueOption {
    std::string_view name;
    std::string UploadValues::*value;
};
constexpr std::array<ValueOption, 5> kValueOptions{{{"-u", &UploadValues::user},
                                                    {"-p", &UploadValues::password},
                                                    {"-a", &UploadValues::address},
                                                    {"-ps", &UploadValues::proxyServer},
                                                    {"-pp", &UploadValues::proxyPort}}};
constexpr std::string_view kFolderOption = "-d";

// The value `option` (lower case) sets; null for "-d" and for a word that is no option.
std::string UploadValues::*ValueOf(std::string_view option) {
    for (const ValueOption& candidate : kValueOptions)
        if (candidate.name == option) return candidate.value;
    for (const DailyFile& file : kDailyFiles)
        if (file.option == option) return file.path;
    return nullptr;
}

// `lowered` as the option it names; empty when it names none.
std::string_view OptionNamed(std::string_view lowered) {
    if (lowered == kFolderOption) return kFolderOption;
    for (const ValueOption& candidate : kValueOptions)
        if (candidate.name == lowered) return candidate.name;
    for (const DailyFile& file : kDailyFiles)
        if (file.option == lowered) return file.option;
    return {};
}

// Whether the walk takes a "-p" option (also one with an empty or missing value).
bool GivesPassword(std::span<const std::string> args) {
    for (const WalkStep& step : WalkOptions(args)) {
        if (step.option == "-p") return true;
    }
    return false;
}

}  // namespace

std::vector<WalkStep> WalkOptions(std::span<const std::string> args) {
    std::vector<WalkStep> steps;
    std::size_t i = 0;
    while (i < args.size()) {
        const std::string_view option = OptionNamed(AsciiLower(args[i]));
        if (option.empty()) {
            steps.push_back({{}, i, std::nullopt});
            ++i;
            continue;
        }
        steps.push_back({option, i, i + 1 < args.size() ? std::optional(i + 1) : std::nullopt});
        i += 2;
    }
    return steps;
}

void ApplyArguments(std::span<const std::string> args, UploadValues& values,
                    const NewestFileFinder& findNewest) {
    for (const WalkStep& step : WalkOptions(args)) {
        if (step.option.empty()) continue;
        const std::string value = step.value ? args[*step.value] : std::string();
        if (step.option == kFolderOption) {
            for (const DailyFile& file : kDailyFiles)
                values.*file.path = findNewest(value, file.mask);
        } else {
            values.*ValueOf(step.option) = value;
        }
    }
}

namespace {

// A password is one line; a longer first line is no password file but a mistake.
constexpr std::size_t kLongestPasswordLine = 4096;

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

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
        const int error = errno;
        if (error == ENOENT && missingIsNone) return std::nullopt;
        throw UploadError(FailureKind::Password, what + ": " + std::strerror(error),
                          SystemCause(error));
    }
    // Up to the first line end, and never much past the longest line allowed.
    std::string text;
    char buffer[512];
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

PasswordEnvironment PasswordEnvironment::OfThisProcess() {
    return {Variable("DAILY_UPLOAD_PASSWORD"), Variable("DAILY_UPLOAD_PASSWORD_FILE"),
            Variable("CREDENTIALS_DIRECTORY")};
}

std::optional<std::string> PasswordFrom(const PasswordEnvironment& env) {
    if (!env.password.empty()) return env.password;
    if (!env.passwordFile.empty()) {
        return FirstLineOf(env.passwordFile,
                           "cannot read the password file " + PrintableText(env.passwordFile) +
                               " (DAILY_UPLOAD_PASSWORD_FILE)",
                           false);
    }
    if (!env.credentialsDirectory.empty()) {
        const std::string credential = env.credentialsDirectory + "/password";
        return FirstLineOf(
            credential, "cannot read the password credential " + PrintableText(credential), true);
    }
    return std::nullopt;
}

UploadValues BatchValues(std::span<const std::string> args, const PasswordEnvironment& env,
                         const NewestFileFinder& findNewest) {
    // Read first: a password file that cannot be read fails before "-d" searches a folder.
    const std::optional<std::string> password =
        GivesPassword(args) ? std::nullopt : PasswordFrom(env);
    UploadValues values = InitialUploadValues();
    ApplyArguments(args, values, findNewest);
    if (password) values.password = *password;
    return values;
}

UploadValues BatchValues(std::span<const std::string> args, const PasswordEnvironment& env) {
    return BatchValues(args, env, FindNewestFile);
}
