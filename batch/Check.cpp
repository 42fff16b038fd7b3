#include "batch/Check.h"

#include <optional>

#include "batch/BatchMessages.h"
#include "batch/FileAge.h"
#include "common/PrintableText.h"
#include "core/ReplyLog.h"
#include "core/SendSteps.h"
#include "core/UploadProcedure.h"

namespace {

class Checker {
  public:
    Checker(const UploadValues& values, std::ostream& out, const ErrorOutput& errors)
        : values_(values), route_(RouteOf(values)), out_(out), errors_(errors) {}

    const ::Route& Route() const { return route_; }
    void Passed(const std::string& step) {
        out_ << ProgramLine("check: " + step + ": ok") << std::endl;
    }
    // The line a send that failed this way would give.
    void Failed(const UploadError& failure) {
        SendOutcome outcome;
        outcome.failure = failure;
        outcome.route = route_;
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
    const ::Route route_;
    std::ostream& out_;
    const ErrorOutput& errors_;
    bool allPassed_ = true;
};

void CheckFile(Checker& check, const DailyFile& file, const std::string& path,
               const RunOptions& options, WallClock::time_point now) {
    try {
        const InputFileFacts input = ExamineInputFile(path, file.kind);
        if (options.maxAgeHours) {
            if (auto stale = AgeLine(file, path, input.lastChanged, *options.maxAgeHours, now))
                return check.Failed(*stale);
        }
        check.Passed(std::string(file.words) + " file " + PrintableText(path) + ", " +
                     std::to_string(input.size) + " bytes, changed " +
                     LocalTimeText(input.lastChanged, "%Y-%m-%d %H:%M"));
    } catch (const UploadError& failure) {
        check.Failed(failure);
    }
}

void CheckConnection(Checker& check, const UploadValues& values) {
    if (const std::optional<UploadError> failure = AddressFailure(values))
        return check.Failed(*failure);
    check.Passed("upload address " + PrintableText(ShownAddress(values)));

    const Route& route = check.Route();
    const bool viaProxy = !route.proxyHost.empty();
    const std::string host = ServiceName(route);
    const std::string proxy = ProxyName(route);
    try {
        ReachService(values, [&](Stage passed) {
            switch (passed) {
                case Stage::Resolve:
                    check.Passed("resolve " +
                                 PrintableText(viaProxy ? route.proxyHost : route.HostName()));
                    break;
                case Stage::Connect:
                    check.Passed(viaProxy ? "connect to the proxy " + proxy : "connect to " + host);
                    break;
                case Stage::Tunnel:
                    check.Passed("tunnel to " + host + " through the proxy " + proxy);
                    break;
                case Stage::Tls:
                    check.Passed("certificate for " + PrintableText(route.HostName()));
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
             std::ostream& out, const ErrorOutput& errors, const Now& now) {
    Checker check(values, out, errors);
    const WallClock::time_point at = now();
    for (const DailyFile& file : kDailyFiles)
        CheckFile(check, file, values.*file.path, options, at);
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
