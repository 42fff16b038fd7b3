#include "core/UploadProcedure.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

#include "common/PrintableText.h"
#include "common/UploadError.h"
#include "core/PartDigests.h"
#include "multipart/MultiPartFormData.h"
#include "net/IntegerText.h"

namespace {

constexpr std::size_t kFirstLineLimit = 4096;

// A file of our own beside `path`, named `path` plus a suffix no other file has: created
// here, so never an existing file or the target of a symlink.
int CreateBeside(const std::string& path, std::string& created) {
    std::mt19937_64 random(
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        static_cast<std::uint64_t>(::getpid()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        created = path + suffix;
        const int fd =
            ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Writes the reply to a new file and renames it over `path`: a reader finds the old log or
// the whole new one, and a symlink at `path` is replaced, never followed.
void SaveToFile(const MemoryStream& stream, const std::string& path) {
    const UploadError failure(FailureKind::Log, "Cannot create file " + path);
    std::string temporary;
    const int fd = CreateBeside(path, temporary);
    if (fd < 0) throw failure;
    std::string_view rest = stream.View();
    bool ok = true;
    while (ok && !rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // On disk before it takes the old log's place, so a crash cannot leave an empty log.
    ok = ok && ::fdatasync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        throw failure;
    }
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

int ProxyPort(const std::string& text) {
    try {
        return net::StrToInt(text);
    } catch (const UploadError& failure) {
        throw failure.As(FailureKind::ProxyPort);
    }
}

}  // namespace

SendOutcome SendUpload(const UploadValues& values, net::HttpClient& client,
                       const std::string& logFileName, ReplyShown shown,
                       const net::ProgressFn& progress, Digests digests) {
    SendOutcome outcome;
    MemoryStream reply;
    try {
        TMultiPartFormDataStream body;
        net::PostSettings settings;
        settings.proxy.ProxyServer = values.proxyServer;
        settings.proxy.ProxyPort = values.proxyServer.empty() ? 0 : ProxyPort(values.proxyPort);
        settings.contentType = body.ContentTypeValue();
        body.AddTextField("coduser", values.user);
        body.AddTextField("password", values.password);
        AddFile(body, "stock", values.stock, FailureKind::StockFile);
        AddFile(body, "delivery", values.delivery, FailureKind::DeliveriesFile);
        AddFile(body, "openorder", values.openOrders, FailureKind::OpenOrdersFile);
        body.FinishBody();
        if (digests == Digests::None) {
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
    try {
        SaveToFile(reply, logFileName);
        // Only the window shows the whole reply; a copy of it in batch mode would double
        // the memory a large reply takes.
        if (shown == ReplyShown::InMemo) outcome.memoText = MemoText(reply.View());
        outcome.statusLine = PrintableText(client.ResponseText());
    } catch (const UploadError& e) {
        outcome.logFailure = e;
    }
    return outcome;
}
