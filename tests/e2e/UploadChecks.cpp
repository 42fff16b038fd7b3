/*
 * Turns what an upload run left behind (the request received, its output, squid's log) into gtest
 * results that explain themselves. Each check gathers its mismatches as lines in `problems` and
 * hands them to Verdict, so one failure can name several faults. A request without a head, or a
 * wrong number of log lines, fails at once, since the later steps rely on them. Expected sizes and
 * digests are worked out from the files, not taken from the output.
 */
#include "tests/e2e/UploadChecks.h"

#include "tests/support/FileDigest.h"

namespace {

// RecordSays pairs this order with the record's part numbers: parts.0 is stock, parts.1 delivery
// and parts.2 openOrders.
std::vector<std::string> Paths(const DailyFiles& files) {
    return {files.stock, files.delivery, files.openOrders};
}

// Success when there are no problems; else they, and what they were found in.
testing::AssertionResult Verdict(const std::string& problems, const std::string& in = "") {
    if (problems.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << problems << (in.empty() ? "" : "in\n" + in);
}

}  // namespace

testing::AssertionResult CarriesTheUpload(const std::string& request, const DailyFiles& files) {
    const std::size_t headEnd = request.find("\r\n\r\n");
    if (headEnd == std::string::npos) return testing::AssertionFailure() << "no head: " << request;
    // Keeps the CRLF of the last header, so the Content-Length search below, which needs one on
    // both sides, also finds the header in last place and doesn't take 120 for 12.
    const std::string head = request.substr(0, headEnd + 2);
    const std::string body = request.substr(headEnd + 4);
    // The boundary comes from the request itself, so the bodies can be compared byte for byte
    // whatever boundary the run used.
    const std::string expected = ExpectedBody(BoundaryOf(request), files);
    std::string problems;
    // Compared whole, shown by their sizes: a body may run to megabytes.
    if (body != expected)
        problems += "a body of " + std::to_string(body.size()) + " bytes, not of " +
                    std::to_string(expected.size()) + "\n";
    if (head.find("\r\nContent-Length: " + std::to_string(expected.size()) + "\r\n") ==
        std::string::npos)
        problems += "no Content-Length of " + std::to_string(expected.size()) + " in\n" + head;
    return Verdict(problems);
}

testing::AssertionResult SummarySays(const std::string& out, const DailyFiles& files,
                                     bool accepted) {
    std::string problems;
    if (!out.ends_with(accepted ? ", accepted\n" : ", failed\n"))
        problems += accepted ? "not accepted\n" : "not failed\n";
    if ((out.find(" sha256 ") != std::string::npos) != accepted)
        problems += accepted ? "no digest\n" : "a digest\n";
    for (const std::string& path : Paths(files)) {
        if (accepted && out.find(path + " " + std::to_string(ReadFile(path).size()) +
                                 " bytes sha256 " + Sha256OfFile(path)) == std::string::npos)
            problems += "not the size and digest of " + path + "\n";
    }
    return Verdict(problems, out);
}

testing::AssertionResult RecordSays(const std::string& out, const DailyFiles& files,
                                    bool accepted) {
    std::string problems;
    const std::string said = Field(out, "accepted");
    if (said != (accepted ? "true" : "false")) problems += "accepted: " + said + "\n";
    const std::vector<std::string> paths = Paths(files);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string field = "parts." + std::to_string(i) + ".sha256";
        // Field leaves a JSON string its quotes, so a digest is compared with them and a missing
        // one as bare null.
        const std::string sha256 = Field(out, field);
        // Appended, not added: GCC 12 warns of an overlap in "\"" + text (-Wrestrict).
        const std::string quoted = std::string("\"").append(Sha256OfFile(paths[i])).append("\"");
        if (sha256 != (accepted ? quoted : "null")) problems += field + ": " + sha256 + "\n";
    }
    return Verdict(problems, out);
}

testing::AssertionResult ShowsNone(const RunResult& run, const std::string& log,
                                   const std::vector<std::string>& secrets) {
    std::string problems;
    // A secret must not be empty: find reports an empty text at 0 in any string, which would fail
    // the check.
    for (const std::string& secret : secrets) {
        if (run.err.find(secret) != std::string::npos) problems += secret + " on standard error\n";
        if (run.out.find(secret) != std::string::npos) problems += secret + " on standard output\n";
        if (log.find(secret) != std::string::npos) problems += secret + " in the reply log\n";
    }
    return Verdict(problems);
}

testing::AssertionResult SquidLogged(const Squid& squid, int port, std::size_t from,
                                     std::size_t challenges, const std::string& user, bool secure) {
    // Two challenges and a user make three lines, two challenges and no user make two.
    const std::size_t count = challenges + (user.empty() ? 0 : 1);
    const Squid::Lines lines = squid.AwaitLines(port, from, count);
    const std::string log = squid.RequestLog().substr(from);
    // Checked first, because lines[i] and lines.back() below need exactly this many; a user makes
    // count at least 1.
    if (lines.size() != count)
        return testing::AssertionFailure()
               << lines.size() << " lines about port " << port << ", not " << count << ", in\n"
               << log;
    std::string problems;
    for (std::size_t i = 0; i < challenges; ++i)
        if (lines[i].result != "TCP_DENIED/407")
            problems += "no 407 in line " + std::to_string(i) + "\n";
    if (!user.empty()) {
        const Squid::LogLine& last = lines.back();
        if (last.user != user) problems += "the user " + last.user + ", not " + user + "\n";
        // Over https the proxy sees only the CONNECT; the POST travels encrypted inside the
        // tunnel.
        if (last.method != (secure ? "CONNECT" : "POST"))
            problems += "the method " + last.method + "\n";
        if (last.result != (secure ? "TCP_TUNNEL/200" : "TCP_MISS/200"))
            problems += "the result " + last.result + "\n";
    }
    return Verdict(problems, log);
}
