#include "batch/Check.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "batch/BatchMessages.h"
#include "batch/FileAge.h"
#include "common/Credentials.h"
#include "common/PrintableText.h"
#include "core/ReplyLog.h"
#include "core/UploadProcedure.h"
#include "multipart/InputFile.h"
#include "net/CaCertificates.h"
#include "net/HttpClient.h"
#include "net/Url.h"

namespace {

constexpr std::string_view kPrefix = "daily-upload: check: ";

class Checker {
  public:
    Checker(const UploadValues& values, std::ostream& out, const ErrorOutput& errors)
        : values_(values), out_(out), errors_(errors) {}

    void Passed(const std::string& step) { out_ << kPrefix << step << ": ok" << std::endl; }
    // The line a send that failed this way would give.
    void Failed(const UploadError& failure) {
        SendOutcome outcome;
        outcome.failure = Masked(failure, values_);
        for (const BatchLine& line : FailureLines(values_, outcome))
            errors_.Line(line.severity, line.text);
        allPassed_ = false;
    }
    void Failed(const std::string& line) {
        errors_.Line(Severity::Error, line);
        allPassed_ = false;
    }
    bool AllPassed() const { return allPassed_; }

  private:
    const UploadValues& values_;
    std::ostream& out_;
    const ErrorOutput& errors_;
    bool allPassed_ = true;
};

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
                     std::to_string(input.Size()) + " bytes, changed " +
                     LocalTimeText(changed, "%Y-%m-%d %H:%M"));
    } catch (const UploadError& failure) {
        check.Failed(failure.Kind() == FailureKind::Input ? failure.As(file.kind) : failure);
    }
}

void CheckConnection(Checker& check, const UploadValues& values) {
    net::PostSettings settings;
    try {
        settings.proxy = ProxyOf(values);
    } catch (const UploadError& failure) {
        return check.Failed(failure);
    }
    std::optional<net::Url> url;
    try {
        url = net::ParseUrl(values.address);
    } catch (const UploadError& failure) {
        return check.Failed(failure);
    }
    check.Passed("upload address " + PrintableText(MaskCredentials(values.address)));
    if (!values.caFile.empty()) {
        try {
            settings.trusted = TrustedOf(values);
        } catch (const UploadError& failure) {
            return check.Failed(failure);
        }
        const std::size_t count = settings.trusted->Count();
        check.Passed("CA file " + PrintableText(values.caFile) + " (--ca-file), " +
                     std::to_string(count) + (count == 1 ? " certificate" : " certificates"));
    }

    const bool viaProxy = !values.proxyServer.empty();
    // A password holding "/", "?" or "#" makes pieces of itself the host and port.
    const bool spills = CredentialsSpillOver(values.address);
    const std::string host = ServiceName(values, url->host, url->port);
    const std::string proxy = ProxyName(values.proxyServer, settings.proxy.ProxyPort);
    net::HttpClient client;
    try {
        client.Reach(values.address, settings, [&](Stage passed) {
            switch (passed) {
                case Stage::Resolve:
                    check.Passed("resolve " +
                                 (viaProxy ? PrintableText(MaskCredentials(values.proxyServer))
                                  : spills ? host
                                           : PrintableText(url->HostName())));
                    break;
                case Stage::Connect:
                    check.Passed(viaProxy ? "connect to the proxy " + proxy : "connect to " + host);
                    break;
                case Stage::Tunnel:
                    check.Passed("tunnel to " + host + " through the proxy " + proxy);
                    break;
                case Stage::Tls:
                    check.Passed("certificate for " +
                                 (spills ? host : PrintableText(url->HostName())));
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
             std::ostream& out, const ErrorOutput& errors) {
    Checker check(values, out, errors);
    for (const DailyFile& file : kDailyFiles) CheckFile(check, file, values.*file.path, options);
    try {
        // The send's own preparation, which makes sure the log can be written (its folder
        // made when missing) and, without a Save, leaves the log as it was.
        const ReplyLog log(logFileName);
        check.Passed("reply log " + PrintableText(logFileName));
    } catch (const UploadError& failure) {
        check.Failed(failure);
    }
    CheckConnection(check, values);
    return check.AllPassed() ? 0 : 1;
}
