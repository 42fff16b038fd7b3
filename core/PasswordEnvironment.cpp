#include "core/PasswordEnvironment.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/PrintableText.h"
#include "common/UploadError.h"
#include "core/ProxyServer.h"

namespace {

// A password is one line; a longer first line is no password file but a mistake.
constexpr std::size_t kLongestPasswordLine = 4096;

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// Owns the descriptor, so that it is closed on each way out of the reader, the throws included. A
// copy would close the same number twice, hence none can be made.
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
        // Saved at once, because building the message may change errno.
        const int error = errno;
        if (error == ENOENT && missingIsNone) return std::nullopt;
        throw UploadError(FailureKind::Password, what + ": " + std::strerror(error),
                          SystemCause(error));
    }
    // Up to the first line end, and never much past the longest line allowed.
    std::string text;
    char buffer[512];
    // Stops at 4098 bytes or more, which leaves room for CR LF after a line of the full 4096. The
    // last read may start at 4097 bytes, so at most 4097 + 512 = 4609 are held, however large the
    // file is.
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
    // Without a line end, find gives npos and min turns it into the text's size. "abc\r\n" gives
    // 4, then 3 once the CR is dropped; a CR with no LF after it stays part of the password.
    std::size_t end = std::min(text.find('\n'), text.size());
    if (end < text.size() && end > 0 && text[end - 1] == '\r') --end;
    if (end > kLongestPasswordLine)
        throw UploadError(FailureKind::Password, what + ": its first line is longer than " +
                                                     std::to_string(kLongestPasswordLine) +
                                                     " bytes");
    text.resize(end);
    // An empty file or first line gives an empty password, which is not the same as none.
    return text;
}

}  // namespace

const PasswordNames kServicePassword{"DAILY_UPLOAD_PASSWORD", "DAILY_UPLOAD_PASSWORD_FILE",
                                     "password", "password"};
const PasswordNames kProxyPassword{"DAILY_UPLOAD_PROXY_PASSWORD",
                                   "DAILY_UPLOAD_PROXY_PASSWORD_FILE", "proxy-password",
                                   "proxy password"};

PasswordEnvironment PasswordEnvironment::OfThisProcess(const PasswordNames& names) {
    // Keeps the address of `names`, not a copy: they must outlive the result, as the two constants
    // above do.
    return {Variable(names.variable), Variable(names.fileVariable),
            Variable("CREDENTIALS_DIRECTORY"), &names};
}

std::optional<std::string> PasswordFrom(const PasswordEnvironment& env) {
    const PasswordNames& names = *env.names;
    if (!env.password.empty()) return env.password;
    // A named file ends the search, even when its first line is empty: the credential is not tried
    // after it.
    if (!env.passwordFile.empty()) {
        return FirstLineOf(env.passwordFile,
                           std::string("cannot read the ") + names.what + " file " +
                               PrintableText(env.passwordFile) + " (" + names.fileVariable + ")",
                           false);
    }
    if (!env.credentialsDirectory.empty()) {
        const std::string credential = env.credentialsDirectory + "/" + names.credential;
        return FirstLineOf(credential,
                           std::string("cannot read the ") + names.what + " credential " +
                               PrintableText(credential),
                           true);
    }
    return std::nullopt;
}

ProxyPasswordSource ProxyPasswordFrom(PasswordEnvironment env) {
    return [env = std::move(env)](const ProxyServerParts&) { return PasswordFrom(env); };
}
