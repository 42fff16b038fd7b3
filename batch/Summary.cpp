#include "batch/Summary.h"

#include <array>

#include "batch/BatchMessages.h"
#include "common/Credentials.h"
#include "common/PrintableText.h"
#include "net/Url.h"

namespace {

std::string Server(const UploadValues& values) {
    std::string server;
    try {
        const net::Url url = net::ParseUrl(values.address);
        server = ServiceName(values, url.host, url.port);
    } catch (const UploadError&) {
        return "no usable upload address";
    }
    if (!values.proxyServer.empty())
        server += " through the proxy " + PrintableText(MaskCredentials(values.proxyServer)) +
                  " port " + PrintableText(values.proxyPort);
    return server;
}

}  // namespace

std::string SummaryLine(const UploadValues& values, const SendOutcome& outcome,
                        const std::string& statusLine, WallClock::time_point at) {
    struct Part {
        const char* name;
        const std::string& path;
    };
    const std::array<Part, 3> parts{
        {{"stock", values.stock}, {"delivery", values.delivery}, {"openorder", values.openOrders}}};
    std::string line = "daily-upload: summary: " + LocalTimeText(at, "%Y-%m-%d %H:%M:%S %z") +
                       ", " + Server(values);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        line.append(", ").append(parts[i].name).append(" ").append(PrintableText(parts[i].path));
        if (i < outcome.parts.size()) {
            const PartDigest& digest = outcome.parts[i];
            line.append(" ").append(std::to_string(digest.size)).append(" bytes");
            if (!digest.sha256.empty()) {
                line.append(" sha256 ").append(digest.sha256);
                continue;
            }
        }
        line += " not sent";
    }
    line += ", status ";
    line += statusLine.empty() ? std::string("none") : Quoted(statusLine);
    line += ", reply ";
    line += outcome.emptyReply ? std::string("none") : Quoted(outcome.firstLine);
    if (outcome.Accepted())
        line += outcome.logFailure ? ", accepted (its reply not logged)" : ", accepted";
    else
        line += outcome.failure ? ", failed" : ", not accepted";
    return line;
}
