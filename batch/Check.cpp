#include "batch/Check.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "batch/BatchMessages.h"
#include "batch/FileAge.h"
#include "batch/JsonRecord.h"
#include "batch/RunReport.h"
#include "common/Credentials.h"
#include "common/FailureNames.h"
#include "common/PrintableText.h"
#include "core/ReplacedFile.h"
#include "core/ReplyLog.h"
#include "core/UploadProcedure.h"
#include "multipart/InputFile.h"
#include "net/CaCertificates.h"
#include "net/HttpClient.h"
#include "net/Url.h"

namespace {

constexpr std::string_view kPrefix = "daily-upload: check: ";

// Each step by the name programs match on (--json) and by its line.
class Checker {
  public:
    Checker(const UploadValues& values, bool json, std::ostream& out, const ErrorOutput& errors)
        : values_(values), json_(json), out_(out), errors_(errors) {}

    void Passed(std::string_view step, const std::string& text) {
        if (json_)
            out_ << JsonCheckStepLine(step, true, text) << std::endl;
        else
            out_ << kPrefix << text << ": ok" << std::endl;
    }
    // A step the check cannot take, which is no failure.
    void Note(std::string_view step, const std::string& text) {
        if (json_)
            out_ << JsonCheckStepLine(step, true, text) << std::endl;
        else
            out_ << kPrefix << text << std::endl;
    }
    // The line a send that failed this way would give.
    void Failed(std::string_view step, const UploadError& failure) {
        SendOutcome outcome;
        outcome.failure = Masked(failure, values_);
        std::vector<std::string> lines;
        for (const BatchLine& line : FailureLines(values_, outcome)) {
            errors_.Line(line.severity, line.text);
            lines.push_back(line.text);
        }
        Record(step, {failure.Kind(), failure.Cause(), MessageOf(lines)});
    }
    void Failed(std::string_view step, FailureKind kind, const std::string& line,
                std::error_code cause = {}) {
        errors_.Line(Severity::Error, line);
        Record(step, {kind, cause, MessageOf({line})});
    }
    // The last object of --json; nothing without it.
    void End() const {
        if (json_) out_ << JsonCheckEndLine(allPassed_, allPassed_ ? 0 : 1) << std::endl;
    }
    bool AllPassed() const { return allPassed_; }

  private:
    void Record(std::string_view step, const RunFailure& failure) {
        allPassed_ = false;
        if (json_) out_ << JsonCheckStepLine(step, false, failure.message, &failure) << std::endl;
    }

    const UploadValues& values_;
    bool json_;
    std::ostream& out_;
    const ErrorOutput& errors_;
    bool allPassed_ = true;
};

std::string_view StepOf(Stage stage) {
    switch (stage) {
        case Stage::Resolve:
            return "resolve";
        case Stage::Connect:
            return "connect";
        case Stage::Tunnel:
            return "tunnel";
        case Stage::Tls:
            return "tls";
        case Stage::Request:
            break;
    }
    return "request";
}

void CheckFile(Checker& check, const DailyFile& file, const std::string& path,
               const RunOptions& options) {
    const std::string_view step = FailureKindName(file.kind);
    try {
        const InputFile input(path);
        struct stat info {};
        if (::fstat(input.Fd(), &info) != 0)
            throw UploadError(FailureKind::Input, "Cannot open file " + path, SystemCause(errno));
        const WallClock::time_point changed = ChangeTime(info.st_mtim);
        if (options.maxAgeHours) {
            if (auto stale = AgeLine(file, path, changed, *options.maxAgeHours, WallClock::now()))
                return check.Failed(step, FailureKind::StaleFile, *stale);
        }
        check.Passed(step, std::string(file.name) + " file " + PrintableText(path) + ", " +
                               std::to_string(input.Size()) + " bytes, changed " +
                               LocalTimeText(changed, "%Y-%m-%d %H:%M"));
    } catch (const UploadError& failure) {
        check.Failed(step, failure.Kind() == FailureKind::Input ? failure.As(file.kind) : failure);
    }
}

void CheckConnection(Checker& check, const UploadValues& values) {
    net::PostSettings settings;
    try {
        settings.proxy = ProxyOf(values);
    } catch (const UploadError& failure) {
        return check.Failed("proxy_port", failure);
    }
    std::optional<net::Url> url;
    try {
        url = net::ParseUrl(values.address);
    } catch (const UploadError& failure) {
        return check.Failed("upload_address", failure);
    }
    check.Passed("upload_address",
                 "upload address " + PrintableText(MaskCredentials(values.address)));
    if (!values.caFile.empty()) {
        try {
            settings.trusted = TrustedOf(values);
        } catch (const UploadError& failure) {
            return check.Failed("ca_file", failure);
        }
        const std::size_t count = settings.trusted->Count();
        check.Passed("ca_file", "CA file " + PrintableText(values.caFile) + " (--ca-file), " +
                                    std::to_string(count) +
                                    (count == 1 ? " certificate" : " certificates"));
    }

    const bool viaProxy = !values.proxyServer.empty();
    // A password holding "/", "?" or "#" makes pieces of itself the host and port.
    const bool spills = CredentialsSpillOver(values.address);
    const std::string host = ServiceName(values, url->host, url->port);
    const std::string proxy = ProxyName(settings.proxy.ProxyServer, settings.proxy.ProxyPort);
    const std::string proxyUser = "user name and password for the proxy " + proxy;
    net::HttpClient client;
    try {
        client.Reach(values.address, settings, [&](Stage passed) {
            switch (passed) {
                case Stage::Resolve:
                    check.Passed(StepOf(passed),
                                 "resolve " + (viaProxy ? PrintableText(settings.proxy.ProxyServer)
                                               : spills ? host
                                                        : PrintableText(url->HostName())));
                    break;
                case Stage::Connect:
                    check.Passed(StepOf(passed),
                                 viaProxy ? "connect to the proxy " + proxy : "connect to " + host);
                    break;
                case Stage::Tunnel:
                    if (!client.ProxyScheme().empty())
                        check.Passed("proxy_credentials",
                                     proxyUser + " (" + client.ProxyScheme() + ")");
                    check.Passed(StepOf(passed),
                                 "tunnel to " + host + " through the proxy " + proxy);
                    break;
                case Stage::Tls:
                    check.Passed(
                        StepOf(passed),
                        "certificate for " + (spills ? host : PrintableText(url->HostName())));
                    break;
                case Stage::Request:
                    break;
            }
        });
    } catch (const UploadError& failure) {
        return check.Failed(StepOf(failure.FailedAt().value_or(Stage::Resolve)), failure);
    }
    // A proxy that forwards plain http asks who we are only when a request comes, and the
    // check sends none.
    const bool givesCredentials =
        !settings.proxy.ProxyUsername.empty() || !settings.proxy.ProxyPassword.empty();
    if (viaProxy && !url->secure && givesCredentials)
        check.Note("proxy_credentials",
                   proxyUser +
                       ": proved only by the send (over http the proxy asks for them "
                       "with the upload itself)");
}

}  // namespace

int RunCheck(const UploadValues& values, const RunOptions& options, const std::string& logFileName,
             std::ostream& out, const ErrorOutput& errors) {
    Checker check(values, options.json, out, errors);
    for (const DailyFile& file : kDailyFiles) CheckFile(check, file, values.*file.path, options);
    try {
        // The send's own preparation, which makes sure the log can be written (its folder
        // made when missing) and, without a Save, leaves the log as it was.
        const ReplyLog log(logFileName);
        check.Passed("reply_log", "reply log " + PrintableText(logFileName));
    } catch (const UploadError& failure) {
        check.Failed("reply_log", failure);
    }
    if (options.metricsFile) {
        // The run's own preparation of the file; without a Save it stays as it was.
        try {
            const ReplacedFile metrics(*options.metricsFile, FailureKind::Metrics);
            check.Passed("metrics_file", "metrics file " + PrintableText(*options.metricsFile));
        } catch (const UploadError& failure) {
            check.Failed("metrics_file", FailureKind::Metrics,
                         MetricsFailureLine(*options.metricsFile, failure.Cause(), true),
                         failure.Cause());
        }
    }
    CheckConnection(check, values);
    check.End();
    return check.AllPassed() ? 0 : 1;
}
