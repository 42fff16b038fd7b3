#include "core/UploadProcedure.h"

#include <functional>
#include <new>
#include <optional>
#include <system_error>

#include "common/PrintableText.h"
#include "common/UploadError.h"
#include "core/DailyFiles.h"
#include "core/PartDigests.h"
#include "core/ReplyLog.h"
#include "multipart/MultiPartFormData.h"
#include "net/CaCertificates.h"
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
void PostWithDigests(net::HttpClient& client, const net::Url& address,
                     const TMultiPartFormDataStream& body, MemoryStream& reply,
                     const net::PostSettings& settings, const net::ProgressFn& progress,
                     const net::PhaseFn& phase, std::vector<PartDigest>& parts) {
    PartDigests digests(body);
    std::uint64_t bodySent = 0;
    const auto counted = [&](std::uint64_t sent, std::uint64_t total) {
        bodySent = sent;
        if (progress) progress(sent, total);
    };
    try {
        client.Post(address, digests.Body(), reply, settings, counted, phase);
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

// Whether the failure of a send came with an answer of its own, though the status line may read
// as the previous one did: an HTTP error or a refused tunnel (the failure is the status line),
// a success that came too early, or a proxy that asked who we are.
bool FailureCameWithAnswer(const UploadError& failure, const std::string& statusLine) {
    switch (failure.Kind()) {
        case FailureKind::EarlySuccess:
            return true;
        case FailureKind::ProxyAuth:
            return failure.Route().has_value();
        case FailureKind::Reply:
        case FailureKind::Connection:
            return !statusLine.empty() && failure.Stage() &&
                   failure.what() == PrintableText(statusLine);
        case FailureKind::Input:
        case FailureKind::StockFile:
        case FailureKind::DeliveriesFile:
        case FailureKind::OpenOrdersFile:
        case FailureKind::FileChanged:
        case FailureKind::Address:
        case FailureKind::ProxyPort:
        case FailureKind::Log:
        case FailureKind::Password:
        case FailureKind::CaFile:
        case FailureKind::Aborted:
        case FailureKind::Memory:
        case FailureKind::Internal:
        case FailureKind::Refused:
        case FailureKind::StaleFile:
        case FailureKind::Usage:
        case FailureKind::Metrics:
            return false;
    }
    return false;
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

SendOutcome SendUpload(const UploadValues& values, net::HttpClient& client,
                       const std::string& logFileName, ReplyShown shown,
                       const net::ProgressFn& progress, Digests digests,
                       const net::PhaseFn& phase) {
    return SendUpload(values, SendTarget(values), client, logFileName, shown, progress, digests,
                      phase);
}

SendOutcome SendUpload(const UploadValues& values, const SendTarget& target,
                       net::HttpClient& client, const std::string& logFileName, ReplyShown shown,
                       const net::ProgressFn& progress, Digests digests,
                       const net::PhaseFn& phase) {
    SendOutcome outcome;
    outcome.route = target.Route();
    const std::string previousStatus = client.ResponseText();
    MemoryStream reply;
    std::optional<ReplyLog> log;
    outcome.failure = FailureThrownBy([&] {
        net::PostSettings settings;
        settings.trusted = TrustedOf(values);
        TMultiPartFormDataStream body;
        settings.proxy = target.Proxy();
        settings.contentType = body.ContentTypeValue();
        body.AddTextField("coduser", values.user);
        body.AddTextField("password", values.password);
        for (const DailyFile& file : kDailyFiles)
            body.AddFilePart(file.part, values.*file.path, "text/plain", file.kind);
        body.FinishBody();
        // A log that cannot be written stops the send here, before the service takes the
        // upload; the previous log then stays as it is.
        log.emplace(logFileName);
        const net::Url& address = target.Address();
        if (digests == Digests::None) {
            for (const ByteStream::Piece& piece : body.Pieces())
                if (!piece.InMemory()) outcome.parts.push_back({.size = piece.size});
            client.Post(address, body, reply, settings, progress, phase);
        } else {
            PostWithDigests(client, address, body, reply, settings, progress, phase, outcome.parts);
        }
    });

    outcome.firstLine = ReplyFirstLine(reply.View());
    outcome.emptyReply = reply.Size() == 0;
    outcome.statusLine = client.ResponseText();
    outcome.replied = !outcome.failure || outcome.statusLine != previousStatus ||
                      !outcome.emptyReply ||
                      FailureCameWithAnswer(*outcome.failure, outcome.statusLine);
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
    if (outcome.failure) outcome.failure = target.Masked(*outcome.failure);
    return outcome;
}
