/*
 * Goes through what a send needs without sending, and reports each step as passed or failed.
 * RunCheck tries the input files, the reply log, the metrics file when one is named, and then the
 * way to the service, all through one Checker that writes the results and remembers whether any
 * step failed. A failure in the local steps does not keep the later ones from running, so one
 * check can show several problems; on the way to the service the first failure ends the steps,
 * since each builds on the one before. The verdict is the exit code, 0 or 1.
 */
#include "batch/Check.h"

#include <optional>

#include "batch/BatchMessages.h"
#include "batch/FileAge.h"
#include "batch/JsonRecord.h"
#include "batch/Metrics.h"
#include "batch/RunReport.h"
#include "common/FailureNames.h"
#include "common/PrintableText.h"
#include "core/ReplacedFile.h"
#include "core/ReplyLog.h"
#include "core/SendSteps.h"
#include "core/UploadProcedure.h"
#include "net/CaCertificates.h"

namespace {

// Each step by the name programs match on (--json) and by its line.
class Checker {
  public:
    // Keeps references to all arguments but `json`, so they must outlive the checker.
    Checker(const UploadValues& values, const SendTarget& target, bool json, std::ostream& out,
            const ErrorOutput& errors)
        : values_(values), target_(target), json_(json), out_(out), errors_(errors) {}

    const SendTarget& Target() const { return target_; }
    void Passed(std::string_view step, const std::string& text) {
        if (json_)
            out_ << JsonCheckStepLine(step, true, text) << std::endl;
        else
            out_ << ProgramLine("check: " + text + ": ok") << std::endl;
    }
    // A step the check cannot take, which is no failure.
    void Note(std::string_view step, const std::string& text) {
        // In the record a note counts as a passed step; only the plain line shows the difference,
        // by leaving out ": ok".
        if (json_)
            out_ << JsonCheckStepLine(step, true, text) << std::endl;
        else
            out_ << ProgramLine("check: " + text) << std::endl;
    }
    // The line a send that failed this way would give.
    void Failed(std::string_view step, const UploadError& failure) {
        Failed(step, failure.Kind(), FailureLine(values_, target_.Route(), failure),
               failure.Cause());
    }
    // The error line is written with and without --json; the record on `out_` comes in addition to
    // it. Callers use this form directly when the kind or the line must differ from what the
    // caught failure would give.
    void Failed(std::string_view step, FailureKind kind, const std::string& line,
                std::error_code cause = {}) {
        errors_.Line(Severity::Error, line);
        Record(step, {kind, cause, MessageOf({line})});
    }
    // The last object of --json; nothing without it.
    void End() const {
        // The exit code in this object is worked out here and again at the end of RunCheck; the
        // two must agree.
        if (json_) out_ << JsonCheckEndLine(allPassed_, allPassed_ ? 0 : 1) << std::endl;
    }
    bool AllPassed() const { return allPassed_; }

  private:
    // The only place that clears allPassed_, and nothing sets it again, so one failed step decides
    // the verdict whatever passes later.
    void Record(std::string_view step, const RunFailure& failure) {
        allPassed_ = false;
        if (json_) out_ << JsonCheckStepLine(step, false, failure.message, &failure) << std::endl;
    }

    const UploadValues& values_;
    const SendTarget& target_;
    bool json_;
    std::ostream& out_;
    const ErrorOutput& errors_;
    bool allPassed_ = true;
};

// These names go into the --json records that programs match on, so changing one breaks its
// readers.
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

// Reports exactly one result for the file: failed when it cannot be examined or is too old, passed
// otherwise. The step is named after the file's failure kind, also when the failure reported is
// StaleFile.
void CheckFile(Checker& check, const DailyFile& file, const std::string& path,
               const RunOptions& options, WallClock::time_point now) {
    const std::string_view step = FailureKindName(file.kind);
    try {
        const InputFileFacts input = ExamineInputFile(path, file.kind);
        if (options.maxAgeHours) {
            if (auto stale = AgeLine(file, path, input.lastChanged, *options.maxAgeHours, now))
                return check.Failed(step, FailureKind::StaleFile, *stale);
        }
        check.Passed(step, std::string(file.words) + " file " + PrintableText(path) + ", " +
                               std::to_string(input.size) + " bytes, changed " +
                               LocalTimeText(input.lastChanged, "%Y-%m-%d %H:%M"));
    } catch (const UploadError& failure) {
        check.Failed(step, failure);
    }
}

using Trusted = std::shared_ptr<const net::CaCertificates>;

// The certificates the send trusts (none: the system's store); none at all when the CA file
// the run names cannot serve, and nothing is reached without it.
std::optional<Trusted> CheckCaFile(Checker& check, const UploadValues& values) {
    // The result has three states: no value when the CA file failed, a null pointer when the
    // system's store serves, and otherwise the certificates. Callers must test the optional and
    // not the pointer, or a run without a CA file would stop here.
    Trusted trusted;
    try {
        trusted = CheckedTrust(values, check.Target());
    } catch (const UploadError& failure) {
        check.Failed("ca_file", failure);
        return std::nullopt;
    }
    // Wraps the null pointer in an optional that has a value; no ca_file step is reported, as
    // there is no file to speak of.
    if (!trusted) return trusted;
    const std::size_t count = trusted->Count();
    check.Passed("ca_file", "CA file " + PrintableText(values.caFile) + " (--ca-file), " +
                                std::to_string(count) +
                                (count == 1 ? " certificate" : " certificates"));
    return trusted;
}

// A proxy that forwards plain http asks who we are only when a request comes, and the check
// sends none: what the send would answer with is named, unproved.
void NoteAwaitedCredentials(Checker& check, const std::string& proxy) {
    switch (check.Target().ProxyCredentialsAwaitRequest()) {
        case SendTarget::Awaited::None:
            return;
        case SendTarget::Awaited::Password:
            return check.Note("proxy_credentials",
                              "user name and password for the proxy " + proxy +
                                  ": proved only by the send (over http the proxy asks for them "
                                  "with the upload itself)");
        case SendTarget::Awaited::KerberosTicket:
            return check.Note("proxy_credentials",
                              "Kerberos ticket for the proxy " + proxy +
                                  ": proved only by the send (over http the proxy asks for it "
                                  "with the upload itself)");
    }
}

void CheckConnection(Checker& check, const UploadValues& values) {
    const SendTarget& target = check.Target();
    // A target that cannot be used ends the check before anything is reached. When the proxy port
    // is at fault, only "proxy_port" is reported and the address gets no step of its own.
    if (const std::optional<UploadError> failure = target.Failure()) {
        const bool address = failure->Kind() == FailureKind::Address;
        return check.Failed(address ? "upload_address" : "proxy_port", *failure);
    }
    const ShownRoute& route = target.Route();
    check.Passed("upload_address", "upload address " + PrintableText(route.address));
    const std::optional<Trusted> trusted = CheckCaFile(check, values);
    if (!trusted) return;

    const bool viaProxy = !route.proxyHost.empty();
    const std::string host = ServiceName(route);
    const std::string proxy = ProxyName(route);
    try {
        // The callback reports each stage as it is passed, so the steps before a failure are
        // already written when the exception arrives. With a proxy, resolving and connecting
        // concern the proxy's host, while the certificate is the service's.
        ReachService(target, *trusted, [&](Stage passed, const std::string& proxyScheme) {
            switch (passed) {
                case Stage::Resolve:
                    check.Passed(
                        StepOf(passed),
                        "resolve " + PrintableText(viaProxy ? route.proxyHost : route.HostName()));
                    break;
                case Stage::Connect:
                    check.Passed(StepOf(passed),
                                 viaProxy ? "connect to the proxy " + proxy : "connect to " + host);
                    break;
                case Stage::Tunnel:
                    // A scheme is given only when the proxy took credentials for the tunnel; they
                    // then get a step of their own ahead of the tunnel's.
                    if (!proxyScheme.empty())
                        check.Passed("proxy_credentials", ProxyCredentialWords(proxyScheme) +
                                                              " for the proxy " + proxy + " (" +
                                                              proxyScheme + ")");
                    check.Passed(StepOf(passed),
                                 "tunnel to " + host + " through the proxy " + proxy);
                    break;
                case Stage::Tls:
                    check.Passed(StepOf(passed),
                                 "certificate for " + PrintableText(route.HostName()));
                    break;
                case Stage::Request:
                    break;
            }
        });
    } catch (const UploadError& failure) {
        // The failure is filed under the stage it happened in, or under "resolve" when it names
        // none. The return also skips the note on credentials, which belongs to a way that works.
        return check.Failed(StepOf(failure.Stage().value_or(Stage::Resolve)), failure);
    }
    NoteAwaitedCredentials(check, proxy);
}

}  // namespace

int RunCheck(const UploadValues& values, const SendTarget& target, const RunOptions& options,
             const std::string& logFileName, std::ostream& out, const ErrorOutput& errors,
             const Now& now) {
    Checker check(values, target, options.json, out, errors);
    // Taken once, so that all files are measured against the same moment.
    const WallClock::time_point at = now();
    for (const DailyFile& file : kDailyFiles)
        CheckFile(check, file, values.*file.path, options, at);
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
            const ReplacedFile metrics(*options.metricsFile, kMetricsFilePolicy);
            check.Passed("metrics_file", "metrics file " + PrintableText(*options.metricsFile));
        } catch (const UploadError& failure) {
            // The kind is given as Metrics whatever the exception holds, and the line comes from
            // MetricsFailureLine, which names the file.
            check.Failed("metrics_file", FailureKind::Metrics,
                         MetricsFailureLine(*options.metricsFile, failure.Cause(), true),
                         failure.Cause());
        }
    }
    // The connection comes after the local steps, so their results are out before any wait on the
    // network. End must follow the last step, because it writes the verdict on all of them.
    CheckConnection(check, values);
    check.End();
    return check.AllPassed() ? 0 : 1;
}
