#include "batch/BatchMessages.h"

#include <array>
#include <cstdio>
#include <utility>
#include <vector>

#include "common/Credentials.h"
#include "common/PrintableText.h"
#include "common/UploadError.h"
#include "core/Process.h"
#include "net/IntegerText.h"
#include "net/Url.h"

namespace {

constexpr std::string_view kPrefix = "daily-upload: ";
constexpr std::size_t kAnswerLimit = 200;

// A failure's message as the window's error box words it, on one line.
std::string MessageText(std::string_view message) {
    const std::string shown = ErrorBoxText(message);
    std::string text;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown.compare(i, 2, "\r\n") == 0) {
            text += ' ';
            ++i;
        } else {
            text += shown[i];
        }
    }
    while (text.ends_with(' ')) text.pop_back();
    return PrintableText(text);
}

std::string Quoted(std::string_view answer) {
    std::string quoted(1, '"');
    quoted += PrintableText(answer, kAnswerLimit);
    quoted += '"';
    return quoted;
}

std::string Where(const std::string& host, int port) {
    return PrintableText(host) + " port " + std::to_string(port);
}

bool ValidPort(const std::string& text) {
    try {
        const int port = net::StrToInt(text);
        return port >= 1 && port <= 65535;
    } catch (const UploadError&) {
        return false;
    }
}

struct InputFile {
    const char* kind;
    const char* option;
    const char* mask;
    const std::string& path;
};

std::string FileLine(const UploadValues& values, const std::string& message) {
    const std::array<InputFile, 3> files{{{"stock", "-sf", "sto*.txt", values.stock},
                                          {"deliveries", "-df", "del*.txt", values.delivery},
                                          {"open orders", "-of", "ope*.txt", values.openOrders}}};
    const std::string text = MessageText(message);
    for (const InputFile& file : files) {
        if (message != "Cannot open file " + file.path) continue;
        const std::string kind = file.kind;
        if (file.path.empty()) {
            return "no " + kind + " file given (" + file.option + " FILE, or -d FOLDER): " + text;
        }
        if (file.path.ends_with('/')) {
            return "no " + kind + " file (" + file.mask + ") in the folder " +
                   PrintableText(file.path) + " (-d): " + text;
        }
        return "cannot read the " + kind + " file (" + file.option + " or -d): " + text;
    }
    return "cannot read an input file (-sf, -df, -of or -d): " + text;
}

std::string SendLine(const UploadValues& values, const std::string& message) {
    const bool viaProxy = !values.proxyServer.empty();
    const std::string proxy = MaskCredentials(values.proxyServer);
    if (viaProxy && !ValidPort(values.proxyPort)) {
        return "bad proxy port (-pp) for the proxy " + PrintableText(proxy) + ": " +
               MessageText(message);
    }
    if (message.starts_with("Cannot open file ") || message == "Stream read error")
        return FileLine(values, message);
    net::Url url;
    try {
        url = net::ParseUrl(values.address);
    } catch (const UploadError&) {
        return "the upload address (-a) cannot be used: " + MessageText(message);
    }
    // A password holding "/", "?" or "#" ends the host early, so the host and port the parse
    // found may be pieces of it: the address is named as written, its credentials masked.
    std::string line = "upload to " + (CredentialsSpillOver(values.address)
                                           ? PrintableText(MaskCredentials(values.address))
                                           : Where(url.host, url.port));
    if (viaProxy) line += " through the proxy " + Where(proxy, net::StrToInt(values.proxyPort));
    return line + " failed: " + MessageText(message);
}

std::string LogLine(const SendResult& result) {
    const std::string text = MessageText(*result.failure);
    if (result.logRefused) return "the reply log cannot be written, so nothing was sent: " + text;
    if (!result.unloggedAnswer) return "the reply log cannot be written: " + text;
    if (*result.unloggedAnswer == "OK") {
        return "the upload was delivered and accepted (the service answered \"OK\"), but its "
               "reply could not be logged: " +
               text;
    }
    return "the service did not accept the upload (it answered " + Quoted(*result.unloggedAnswer) +
           "), and its reply could not be logged: " + text;
}

std::string RejectionLine(const SendResult& result) {
    std::string line = "the service did not accept the upload: ";
    if (result.emptyReply) return line + "(an empty reply)";
    if (result.firstLine.empty()) return line + "(an empty first line)";
    return line + PrintableText(result.firstLine, kAnswerLimit);
}

}  // namespace

std::optional<std::string> FailureLine(const UploadValues& values, const SendResult& result) {
    if (!result.failure && result.accepted) return std::nullopt;
    std::string line(kPrefix);
    if (!result.failure) return line + RejectionLine(result);
    if (!result.closingStepsDone) return line + LogLine(result);
    return line + SendLine(values, *result.failure);
}
