#include "core/UploadProcedure.h"

#include <optional>

#include "common/Credentials.h"
#include "common/PrintableText.h"
#include "common/UploadError.h"
#include "core/PartDigests.h"
#include "core/ProxyServer.h"
#include "core/ReplyLog.h"
#include "multipart/MultiPartFormData.h"
#include "net/CaCertificates.h"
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

namespace {

// Tells a failure of an input file which of the three it concerns.
void AddFile(TMultiPartFormDataStream& body, const char* name, const std::string& path,
             FailureKind kind) {
    try {
        body.AddFilePart(name, path, "text/plain");
    } catch (const UploadError& failure) {
        if (failure.Kind() != FailureKind::Input) throw;
        throw failure.As(kind);
    }
}

}  // namespace

net::ProxyParams ProxyOf(const UploadValues& values) {
    if (values.proxyServer.empty()) return {};
    const ProxyServerParts parts = SplitProxyServer(values.proxyServer);
    net::ProxyParams proxy;
    proxy.ProxyServer = parts.host;
    try {
        proxy.ProxyPort = net::StrToInt(values.proxyPort);
    } catch (const UploadError& failure) {
        throw failure.As(FailureKind::ProxyPort);
    }
    if (parts.UserWithoutPassword() && !values.proxyPassword) {
        throw UploadError(FailureKind::ProxyAuth,
                          "No password for the proxy user: give it with the proxy server, as "
                          "USER:PASSWORD@HOST, or in DAILY_UPLOAD_PROXY_PASSWORD",
                          Cause::ProxyPasswordMissing);
    }
    if (parts.user) {
        proxy.ProxyUsername = *parts.user;
        proxy.ProxyPassword = parts.password.value_or(values.proxyPassword.value_or(""));
    }
    return proxy;
}

std::shared_ptr<const net::CaCertificates> TrustedOf(const UploadValues& values) {
    if (values.caFile.empty()) return nullptr;
    return net::CaCertificates::Load(values.caFile);
}

UploadError Masked(const UploadError& failure, const UploadValues& values) {
    std::string message =
        HideCredentials(HideCredentials(failure.what(), values.address), values.proxyServer);
    // The proxy password as the proxy got it, which no message has reason to quote.
    if (const ProxyServerParts parts = SplitProxyServer(values.proxyServer); parts.password)
        message = HideSecret(message, *parts.password);
    if (values.proxyPassword) message = HideSecret(message, *values.proxyPassword);
    return failure.WithMessage(message);
}

SendOutcome SendUpload(const UploadValues& values, net::HttpClient& client,
                       const std::string& logFileName, ReplyShown shown,
                       const net::ProgressFn& progress, Digests digests) {
    SendOutcome outcome;
    MemoryStream reply;
    std::optional<ReplyLog> log;
    try {
        net::PostSettings settings;
        settings.trusted = TrustedOf(values);
        TMultiPartFormDataStream body;
        settings.proxy = ProxyOf(values);
        settings.contentType = body.ContentTypeValue();
        body.AddTextField("coduser", values.user);
        body.AddTextField("password", values.password);
        AddFile(body, "stock", values.stock, FailureKind::StockFile);
        AddFile(body, "delivery", values.delivery, FailureKind::DeliveriesFile);
        AddFile(body, "openorder", values.openOrders, FailureKind::OpenOrdersFile);
        body.FinishBody();
        // A log that cannot be written stops the send here, before the service takes the
        // upload; the previous log then stays as it is.
        log.emplace(logFileName);
        if (digests == Digests::None) {
            for (const ByteStream::Piece& piece : body.Pieces())
                if (!piece.InMemory()) outcome.parts.push_back({.size = piece.size});
            client.Post(values.address, body, reply, settings, progress);
        } else {
            PartDigests parts(body);
            std::uint64_t bodySent = 0;
            const auto counted = [&](std::uint64_t sent, std::uint64_t total) {
                bodySent = sent;
                if (progress) progress(sent, total);
            };
            try {
                client.Post(values.address, parts.Body(), reply, settings, counted);
            } catch (const UploadError& failure) {
                // A proxy that asks who we are forwards nothing, whatever it took in.
                outcome.parts = parts.Finish(bodySent == body.Size() &&
                                             failure.Kind() != FailureKind::ProxyAuth);
                throw;
            } catch (...) {
                outcome.parts = parts.Finish(bodySent == body.Size());
                throw;
            }
            outcome.parts = parts.Finish(bodySent == body.Size());
        }
    } catch (const UploadError& e) {
        outcome.failure = e;
    } catch (const std::bad_alloc&) {
        outcome.failure = UploadError(FailureKind::Memory, "Out of memory");
    }

    outcome.firstLine = ReplyFirstLine(reply.View());
    outcome.emptyReply = reply.Size() == 0;
    const bool logRefused = outcome.failure && outcome.failure->Kind() == FailureKind::Log;
    if (!logRefused) {
        try {
            if (!log) log.emplace(logFileName);
            log->Save(reply.View());
            // Only the window shows the whole reply; a copy of it in batch mode would double
            // the memory a large reply takes.
            if (shown == ReplyShown::InMemo) outcome.memoText = MemoText(reply.View());
            outcome.statusLine = PrintableText(client.ResponseText());
        } catch (const UploadError& e) {
            outcome.logFailure = e;
        }
    }
    // Credentials in the address or the proxy never show in a message.
    if (outcome.failure) outcome.failure = Masked(*outcome.failure, values);
    return outcome;
}
