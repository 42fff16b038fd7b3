#include "core/UploadProcedure.h"

#include <optional>

#include "common/Credentials.h"
#include "common/PrintableText.h"
#include "common/UploadError.h"
#include "core/ReplyLog.h"
#include "multipart/MultiPartFormData.h"
#include "net/IntegerText.h"

namespace {

constexpr std::size_t kFirstLineLimit = 4096;

}  // namespace

std::string MemoText(std::string_view reply) {
    reply = reply.substr(0, reply.find('\0'));
    std::string text;
    text.reserve(reply.size() + reply.size() / 32);
    for (std::size_t i = 0; i < reply.size(); ++i) {
        const char c = reply[i];
        if (c == '\r') {
            text += "\r\n";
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
    return std::string(memoText.substr(0, std::min(end, kFirstLineLimit)));
}

std::string ReplyFirstLine(std::string_view reply) {
    // The memo's first line is the reply's up to its first CR, LF or NUL, so the reply's
    // first 4096 bytes hold all of it.
    return FirstLine(MemoText(reply.substr(0, kFirstLineLimit)));
}

SendResult SendUpload(const UploadValues& values, net::HttpClient& client,
                      const std::string& logFileName, ReplyShown shown,
                      const net::ProgressFn& progress) {
    SendResult result;
    MemoryStream reply;
    std::optional<ReplyLog> log;
    try {
        TMultiPartFormDataStream body;
        client.Proxy.ProxyServer = values.proxyServer;
        client.Proxy.ProxyPort = values.proxyServer.empty() ? 0 : net::StrToInt(values.proxyPort);
        client.ContentType = body.ContentTypeValue();
        body.AddTextField("coduser", values.user);
        body.AddTextField("password", values.password);
        body.AddFilePart("stock", values.stock, "text/plain");
        body.AddFilePart("delivery", values.delivery, "text/plain");
        body.AddFilePart("openorder", values.openOrders, "text/plain");
        body.FinishBody();
        body.SetPosition(0);
        // A log that cannot be written stops the send here, before the service takes the
        // upload; the previous log then stays as it is.
        try {
            log.emplace(logFileName);
        } catch (const UploadError&) {
            result.logRefused = true;
            throw;
        }
        client.Post(values.address, body, reply, progress);
    } catch (const UploadError& e) {
        result.failure = e.what();
    } catch (const std::bad_alloc&) {
        result.failure = "Out of memory";
    }

    const bool answered = !result.failure;
    result.firstLine = ReplyFirstLine(reply.View());
    result.emptyReply = reply.Size() == 0;
    if (!result.logRefused) {
        try {
            if (!log) log.emplace(logFileName);
            log->Save(reply.View());
            // Only the window shows the whole reply; a copy of it in batch mode would double
            // the memory a large reply takes.
            if (shown == ReplyShown::InMemo) result.memoText = MemoText(reply.View());
            result.statusLine = PrintableText(client.ResponseText());
            result.closingStepsDone = true;
        } catch (const UploadError& e) {
            result.failure = e.what();
            if (answered) result.unloggedAnswer = result.firstLine;
        }
    }
    // The verdict is the service's, whatever became of the log afterwards.
    result.accepted = answered && result.firstLine == "OK";
    if (result.failure) {
        result.failure =
            HideCredentials(HideCredentials(*result.failure, values.address), values.proxyServer);
    }
    return result;
}
