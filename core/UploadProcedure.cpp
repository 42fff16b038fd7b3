#include "core/UploadProcedure.h"

#include <functional>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/Credentials.h"
#include "common/UploadError.h"
#include "core/DailyFiles.h"
#include "core/PartDigests.h"
#include "core/ProxyServer.h"
#include "core/ReplyLog.h"
#include "multipart/MultiPartFormData.h"
#include "net/CaCertificates.h"
#include "net/IntegerText.h"
#include "net/Url.h"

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

// Posts `body` to `address` with the SHA-256 of each file part taken as it goes out; `parts`
// gets them however the post ends.
void PostWithDigests(net::HttpClient& client, const std::string& address,
                     const TMultiPartFormDataStream& body, MemoryStream& reply,
                     const net::PostSettings& settings, const net::ProgressFn& progress,
                     std::vector<PartDigest>& parts) {
    PartDigests digests(body);
    std::uint64_t bodySent = 0;
    const auto counted = [&](std::uint64_t sent, std::uint64_t total) {
        bodySent = sent;
        if (progress) progress(sent, total);
    };
    try {
        client.Post(address, digests.Body(), reply, settings, counted);
    } catch (const UploadError& failure) {
        // A proxy that asks who we are forwards nothing, whatever it took in.
        parts = digests.Finish(bodySent == body.Size() && failure.Kind() != FailureKind::ProxyAuth);
        throw;
    } catch (...) {
        parts = digests.Finish(bodySent == body.Size());
        throw;
    }
    parts = digests.Finish(bodySent == body.Size());
}

}  // namespace

std::optional<UploadError> FailureThrownBy(const std::function<void()>& step) {
    try {
        step();
    } catch (const UploadError& failure) {
        return failure;
    } catch (const std::bad_alloc&) {
        return UploadError(FailureKind::Memory, "Out of memory");
    } catch (const std::system_error& failure) {
        const std::error_category& category = failure.code().category();
        const bool errno_value =
            category == std::generic_category() || category == std::system_category();
        return UploadError(FailureKind::Internal, failure.what(),
                           errno_value ? SystemCause(failure.code().value()) : std::error_code());
    } catch (const std::exception& failure) {
        return UploadError(FailureKind::Internal, failure.what());
    }
    return std::nullopt;
}

net::ProxyParams ProxyOf(const UploadValues& values) {
    if (values.proxyServer.empty()) return {};
    const ProxyServerParts parts = SplitProxyServer(values.proxyServer);
    net::ProxyParams proxy;
    proxy.ProxyServer = parts.host;
    try {
        proxy.ProxyPort = net::StrToInt(values.proxyPort);
    } catch (const UploadError& failure) {
        throw failure.WithKind(FailureKind::ProxyPort);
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

void RecordBatchVerdict(ProcessState& process, const SendOutcome& outcome) {
    process.RecordVerdict(outcome.Accepted());
}

void RecordWindowVerdict(ProcessState& process, const SendOutcome& outcome) {
    if (!outcome.logFailure) process.RecordVerdict(outcome.Accepted());
}

Route RouteOf(const UploadValues& values) {
    Route route;
    try {
        const net::Url url = net::ParseUrl(values.address);
        route.host = url.host;
        route.port = url.port;
        route.scheme = url.secure ? "https" : "http";
    } catch (const UploadError&) {
    }
    // The host and port the parse found may be pieces of the password.
    if (!route.host.empty() && CredentialsSpillOver(values.address)) {
        route.host = MaskCredentials(values.address);
        route.port = 0;
    }
    if (values.proxyServer.empty()) return route;
    // The proxy as the send connects to it: its host, without a user or password.
    route.proxyHost = MaskCredentials(SplitProxyServer(values.proxyServer).host);
    try {
        const int port = net::StrToInt(values.proxyPort);
        if (port >= 1 && port <= 65535) route.proxyPort = static_cast<std::uint16_t>(port);
    } catch (const UploadError&) {
    }
    return route;
}

std::string ShownAddress(const UploadValues& values) {
    return MaskCredentials(values.address);
}

std::string ShownProxy(const UploadValues& values) {
    return MaskCredentials(values.proxyServer);
}

UploadError Masked(const UploadError& failure, const UploadValues& values) {
    // Every secret in one pass: one secret's mask must not be searched for the next.
    std::vector<std::string_view> secrets = CredentialWords(values.address);
    const std::vector<std::string_view> proxyWords = CredentialWords(values.proxyServer);
    secrets.insert(secrets.end(), proxyWords.begin(), proxyWords.end());
    // The proxy password as the proxy got it, which no message has reason to quote.
    const ProxyServerParts parts = SplitProxyServer(values.proxyServer);
    if (parts.password) secrets.push_back(*parts.password);
    if (values.proxyPassword) secrets.push_back(*values.proxyPassword);
    const UploadError hidden = failure.WithMessage(HideSecrets(failure.what(), secrets));
    return failure.Route() ? hidden.WithRoute(RouteOf(values)) : hidden;
}

SendOutcome SendUpload(const UploadValues& values, net::HttpClient& client,
                       const std::string& logFileName, ReplyShown shown,
                       const net::ProgressFn& progress, Digests digests) {
    SendOutcome outcome;
    outcome.route = RouteOf(values);
    MemoryStream reply;
    std::optional<ReplyLog> log;
    outcome.failure = FailureThrownBy([&] {
        net::PostSettings settings;
        settings.trusted = TrustedOf(values);
        TMultiPartFormDataStream body;
        settings.proxy = ProxyOf(values);
        settings.contentType = body.ContentTypeValue();
        body.AddTextField("coduser", values.user);
        body.AddTextField("password", values.password);
        for (const DailyFile& file : kDailyFiles)
            body.AddFilePart(file.part, values.*file.path, "text/plain", file.kind);
        body.FinishBody();
        // A log that cannot be written stops the send here, before the service takes the
        // upload; the previous log then stays as it is.
        log.emplace(logFileName);
        if (digests == Digests::None) {
            for (const ByteStream::Piece& piece : body.Pieces())
                if (!piece.InMemory()) outcome.parts.push_back({.size = piece.size});
            client.Post(values.address, body, reply, settings, progress);
        } else {
            PostWithDigests(client, values.address, body, reply, settings, progress, outcome.parts);
        }
    });

    outcome.firstLine = ReplyFirstLine(reply.View());
    outcome.emptyReply = reply.Size() == 0;
    outcome.statusLine = client.ResponseText();
    const bool logRefused = outcome.failure && outcome.failure->Kind() == FailureKind::Log;
    if (!logRefused) {
        outcome.logFailure = FailureThrownBy([&] {
            if (!log) log.emplace(logFileName);
            log->Save(reply.View());
            // Only the window shows the whole reply; a copy of it in batch mode would double
            // the memory a large reply takes.
            if (shown == ReplyShown::InMemo) outcome.memoText = MemoText(reply.View());
        });
    }
    // Credentials in the address or the proxy never show in a message.
    if (outcome.failure) outcome.failure = Masked(*outcome.failure, values);
    return outcome;
}
