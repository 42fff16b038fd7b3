/*
 * Builds the one-line account of a send from the values it was given and the outcome it produced:
 * the time and server first, then the daily files, then the status line, the reply and the
 * verdict.
 */
#include "batch/Summary.h"

#include "batch/BatchMessages.h"
#include "common/PrintableText.h"

namespace {

std::string Server(const Route& route) {
    if (route.host.empty()) return "no usable upload address";
    std::string server = ServiceName(route);
    if (!route.proxyHost.empty()) server += " through the proxy " + ProxyName(route);
    return server;
}

}  // namespace

std::string SummaryLine(const UploadValues& values, const SendOutcome& outcome,
                        WallClock::time_point at) {
    std::string line =
        "summary: " + LocalTimeText(at, "%Y-%m-%d %H:%M:%S %z") + ", " + Server(outcome.route);
    // kDailyFiles and the outcome's parts are matched by index, so both must keep the same order.
    for (std::size_t i = 0; i < kDailyFiles.size(); ++i) {
        const DailyFile& file = kDailyFiles[i];
        line.append(", ").append(file.part).append(" ").append(PrintableText(values.*file.path));
        if (i < outcome.parts.size()) {
            const PartDigest& digest = outcome.parts[i];
            line.append(" ").append(std::to_string(digest.size)).append(" bytes");
            // A size without a digest still ends in "not sent", as in "120 bytes not sent"; a part
            // with no entry in the outcome lacks the size too.
            if (!digest.sha256.empty()) {
                line.append(" sha256 ").append(digest.sha256);
                continue;
            }
        }
        line += " not sent";
    }
    line += ", status ";
    line += outcome.statusLine.empty() ? std::string("none") : QuotedAnswer(outcome.statusLine);
    line += ", reply ";
    line += outcome.emptyReply ? std::string("none") : QuotedAnswer(outcome.firstLine);
    if (outcome.Accepted())
        line += outcome.logFailure ? ", accepted (its reply not logged)" : ", accepted";
    else
        line += outcome.failure ? ", failed" : ", not accepted";
    return line;
}
