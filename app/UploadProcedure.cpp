/*
 * Posts the upload values as a multipart form and turns the reply into a SendResult, a log file
 * and the process's ExitCode. SendUpload first builds and posts the body, then logs and judges the
 * reply, and this second stage runs after a failed post too. The log gets the reply's raw bytes,
 * while the verdict rests on the first line of its MemoText form.
 */
#include "app/UploadProcedure.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/Process.h"
#include "common/UploadError.h"
#include "multipart/MultiPartFormData.h"
#include "net/IntegerText.h"

namespace {

// Even an empty reply truncates the file, so an older reply does not stay in the log.
void SaveToFile(const TMemoryStream& stream, const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw UploadError("Cannot create file " + path);
    std::string_view rest = stream.View();
    bool ok = true;
    while (!rest.empty()) {
        // One write may take only part of the bytes; the rest goes into the next round. A return
        // of 0 counts as a failure, so the loop cannot spin.
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) throw UploadError("Stream write error");
}

}  // namespace

std::string MemoText(std::string_view reply) {
    reply = reply.substr(0, reply.find('\0'));
    std::string text;
    text.reserve(reply.size() + reply.size() / 32);
    for (std::size_t i = 0; i < reply.size(); ++i) {
        const char c = reply[i];
        if (c == '\r') {
            text += "\r\n";
            // Skips the LF of a CR LF pair, which would otherwise add a second line break:
            // "a\r\nb\rc" becomes "a\r\nb\r\nc".
            if (i + 1 < reply.size() && reply[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            text += "\r\n";
        } else {
            text += c;
        }
    }
    return text;
}

std::string FirstLine(std::string_view memoText) {
    const auto end = memoText.find_first_of("\r\n");
    // Without a line break `end` is npos, so the minimum caps the line at 4096 bytes.
    return std::string(memoText.substr(0, std::min<std::size_t>(end, 4096)));
}

SendResult SendUpload(const UploadValues& values, net::HttpClient& client,
                      const std::string& logFileName, const net::ProgressFn& progress) {
    SendResult result;
    TMemoryStream reply;
    try {
        TMultiPartFormDataStream body;
        client.Proxy.ProxyServer = values.proxyServer;
        // The port text is parsed only when a proxy server is given; without one, whatever stands
        // in it is ignored.
        client.Proxy.ProxyPort = values.proxyServer.empty() ? 0 : net::StrToInt(values.proxyPort);
        client.ContentType = body.ContentTypeValue();
        body.AddTextField("coduser", values.user);
        body.AddTextField("password", values.password);
        body.AddFilePart("stock", values.stock, "text/plain");
        body.AddFilePart("delivery", values.delivery, "text/plain");
        body.AddFilePart("openorder", values.openOrders, "text/plain");
        body.FinishBody();
        body.SetPosition(0);
        client.Post(values.address, body, reply, progress);
    } catch (const UploadError& e) {
        result.failure = e.what();
    } catch (const std::bad_alloc&) {
        result.failure = "Out of memory";
    }

    try {
        SaveToFile(reply, logFileName);
        result.memoText = MemoText(reply.View());
        // An empty reply counts as not "OK". ExitCode is only raised here, so a later good send
        // does not clear it.
        if (FirstLine(result.memoText) != "OK") ExitCode = 1;
        result.statusLine = client.ResponseText();
        result.closingStepsDone = true;
    } catch (const UploadError& e) {
        result.failure = e.what();
    }
    if (result.failure) ExitCode = 1;
    return result;
}
