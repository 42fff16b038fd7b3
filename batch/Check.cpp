#include "batch/Check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "batch/BatchMessages.h"
#include "batch/FileAge.h"
#include "common/PrintableText.h"
#include "core/UploadProcedure.h"
#include "multipart/InputFile.h"
#include "net/HttpClient.h"
#include "net/IntegerText.h"
#include "net/Url.h"

namespace {

constexpr std::string_view kPrefix = "daily-upload: check: ";

class Checker {
  public:
    Checker(const UploadValues& values, std::ostream& out, std::ostream& errors)
        : values_(values), out_(out), errors_(errors) {}

    void Passed(const std::string& step) { out_ << kPrefix << step << ": ok" << std::endl; }
    // The line a send that failed this way would give.
    void Failed(const UploadError& failure) {
        SendOutcome outcome;
        outcome.failure = failure;
        for (const BatchLine& line : FailureLines(values_, outcome))
            errors_ << line.text << std::endl;
        allPassed_ = false;
    }
    void Failed(const std::string& line) {
        errors_ << line << std::endl;
        allPassed_ = false;
    }
    bool AllPassed() const { return allPassed_; }

  private:
    const UploadValues& values_;
    std::ostream& out_;
    std::ostream& errors_;
    bool allPassed_ = true;
};

std::string LocalMinute(WallClock::time_point time) {
    const std::time_t seconds = WallClock::to_time_t(time);
    std::tm local{};
    char text[32] = "";
    if (::localtime_r(&seconds, &local) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

void CheckFile(Checker& check, const DailyFile& file, const std::string& path,
               const RunOptions& options) {
    try {
        const InputFile input(path);
        struct stat info {};
        if (::fstat(input.Fd(), &info) != 0)
            throw UploadError(FailureKind::Input, "Cannot open file " + path, SystemCause(errno));
        const WallClock::time_point changed = ChangeTime(info.st_mtim);
        if (options.maxAgeHours) {
            if (auto stale = AgeLine(file, path, changed, *options.maxAgeHours, WallClock::now()))
                return check.Failed(*stale);
        }
        check.Passed(std::string(file.name) + " file " + PrintableText(path) + ", " +
                     std::to_string(input.Size()) + " bytes, changed " + LocalMinute(changed));
    } catch (const UploadError& failure) {
        check.Failed(failure.Kind() == FailureKind::Input ? failure.As(file.kind) : failure);
    }
}

// Whether a new log could take the old one's place, found without touching it: an unnamed
// file made in its folder (a named one, removed at once, where the file system cannot make
// unnamed ones), and no folder in the log's own place.
bool LogCanBeWritten(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return false;
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        const std::string probe = path + ".check-" + std::to_string(::getpid());
        fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) ::unlink(probe.c_str());
    }
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::string Where(const std::string& host, std::uint16_t port) {
    return PrintableText(host) + " port " + std::to_string(port);
}

void CheckConnection(Checker& check, const UploadValues& values) {
    net::PostSettings settings;
    settings.proxy.ProxyServer = values.proxyServer;
    try {
        settings.proxy.ProxyPort = values.proxyServer.empty() ? 0 : net::StrToInt(values.proxyPort);
    } catch (const UploadError& failure) {
        return check.Failed(failure.As(FailureKind::ProxyPort));
    }
    std::optional<net::Url> url;
    try {
        url = net::ParseUrl(values.address);
    } catch (const UploadError& failure) {
        return check.Failed(failure);
    }
    check.Passed("upload address " + PrintableText(url->scheme) + "://" +
                 PrintableText(url->HostAndPort()) + PrintableText(url->target));

    const bool viaProxy = !values.proxyServer.empty();
    const std::string host = Where(url->host, url->port);
    const std::string proxy =
        Where(values.proxyServer, static_cast<std::uint16_t>(settings.proxy.ProxyPort));
    net::HttpClient client;
    try {
        client.Reach(values.address, settings, [&](Stage passed) {
            switch (passed) {
                case Stage::Resolve:
                    check.Passed("resolve " +
                                 PrintableText(viaProxy ? values.proxyServer : url->HostName()));
                    break;
                case Stage::Connect:
                    check.Passed(viaProxy ? "connect to the proxy " + proxy : "connect to " + host);
                    break;
                case Stage::Tunnel:
                    check.Passed("tunnel to " + host + " through the proxy " + proxy);
                    break;
                case Stage::Tls:
                    check.Passed("certificate for " + PrintableText(url->HostName()));
                    break;
                case Stage::Request:
                    break;
            }
        });
    } catch (const UploadError& failure) {
        check.Failed(failure);
    }
}

}  // namespace

int RunCheck(const UploadValues& values, const RunOptions& options, const std::string& logFileName,
             std::ostream& out, std::ostream& errors) {
    Checker check(values, out, errors);
    for (const DailyFile& file : kDailyFiles) CheckFile(check, file, values.*file.path, options);
    if (LogCanBeWritten(logFileName))
        check.Passed("reply log " + PrintableText(logFileName));
    else
        check.Failed(UploadError(FailureKind::Log, "Cannot create file " + logFileName));
    CheckConnection(check, values);
    return check.AllPassed() ? 0 : 1;
}
