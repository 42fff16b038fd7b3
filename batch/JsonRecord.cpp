/*
 * Turns a run's record, or a step of a check, into one JSON object on one line. Small helpers each
 * build a piece of the object, and a value that is not known becomes null, so a send's record has
 * the same keys on every run. Paths, server text and messages pass through JsonText first, because
 * dump() throws on bytes that are not valid UTF-8. The ordered JSON type keeps the keys in the
 * order they are written here.
 */
#include "batch/JsonRecord.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "batch/FileAge.h"
#include "common/FailureNames.h"
#include "common/PrintableText.h"
#include "core/DailyFiles.h"
#include "core/UploadProcedure.h"

namespace {

using Json = nlohmann::ordered_json;

template <typename T>
Json OrNull(const std::optional<T>& value) {
    // Both branches are built as Json so that the conditional has one type.
    return value ? Json(*value) : Json(nullptr);
}

// A null pointer gives JSON null in place of the object. The cause can be null on its own while
// kind and message are still written.
Json FailureJson(const RunFailure* failure) {
    if (failure == nullptr) return nullptr;
    return Json{{"kind", FailureKindName(failure->kind)},
                {"cause", OrNull(CauseName(failure->cause))},
                {"message", JsonText(failure->message)}};
}

// Port 0 stands for "no port" in the route, so it is never written as a number.
Json PortOrNull(std::uint16_t port) {
    return port != 0 ? Json(port) : Json(nullptr);
}

Json ServerJson(const ShownRoute& route) {
    // No port: an address that cannot be used, or one whose host and port the parse found
    // in its password.
    const bool known = route.port != 0;
    // Stays null without a proxy host. A proxy host with port 0 still gives an object, whose
    // "port" is null.
    Json proxy = nullptr;
    if (!route.proxyHost.empty())
        proxy = Json{{"host", JsonText(route.proxyHost)}, {"port", PortOrNull(route.proxyPort)}};
    return Json{{"address", JsonText(route.address)},
                {"scheme", route.scheme.empty() ? Json(nullptr) : Json(route.scheme)},
                {"host", known ? Json(JsonText(route.HostName())) : Json(nullptr)},
                {"port", PortOrNull(route.port)},
                {"proxy", std::move(proxy)}};
}

// Writes an entry for each daily file even when nothing was sent. Digests are matched to files by
// index, so outcome->parts must be in the order of kDailyFiles. With a single digest, the first
// entry carries its size and the later ones have null for size and hash.
Json PartsJson(const UploadValues& values, const SendOutcome* outcome) {
    Json parts = Json::array();
    for (std::size_t i = 0; i < kDailyFiles.size(); ++i) {
        const PartDigest* digest =
            outcome != nullptr && i < outcome->parts.size() ? &outcome->parts[i] : nullptr;
        // The size does not depend on this: a digest without a hash still reports its size, with
        // "sent" false.
        const bool sent = digest != nullptr && !digest->sha256.empty();
        parts.push_back(Json{{"name", kDailyFiles[i].part},
                             {"file", JsonText(values.*kDailyFiles[i].path)},
                             {"size", digest != nullptr ? Json(digest->size) : Json(nullptr)},
                             {"sha256", sent ? Json(digest->sha256) : Json(nullptr)},
                             {"sent", sent}});
    }
    return parts;
}

// dump() without an indent adds no line breaks and escapes those inside strings, so one object
// stays one line.
std::string Line(const Json& object) {
    // Every string went through JsonText: the strict handler has nothing to refuse.
    return object.dump();
}

}  // namespace

// Walks the bytes one UTF-8 sequence at a time. The bytes 61 FF 62 become the six characters
// a\xFFb; dump() later doubles the backslash, and a JSON reader undoes that.
std::string JsonText(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t length = Utf8SequenceLength(bytes);
        if (length == 0) {
            char escaped[8];
            // Without the cast, a byte above 7F could be sign-extended where char is signed, and
            // FF would print as FFFFFFFF.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(bytes[0]));
            text += escaped;
            // Drops just the one bad byte, so a valid character right after it is kept, and the
            // loop moves on even when the length is 0.
            bytes.remove_prefix(1);
        } else {
            text.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        }
    }
    return text;
}

std::string Rfc3339Time(WallClock::time_point at) {
    // strftime writes the offset as +hhmm; RFC 3339 wants +hh:mm.
    const std::string offset = LocalTimeText(at, "%z");
    if (offset.size() != 5) return LocalTimeText(at, "%Y-%m-%dT%H:%M:%SZ");
    // Splits the offset after its sign and hours: "+0130" gives "+01" and "30", joined as
    // "+01:30".
    return LocalTimeText(at, "%Y-%m-%dT%H:%M:%S") + offset.substr(0, 3) + ":" + offset.substr(3);
}

std::string JsonRecordLine(const UploadValues& values, const RunRecord& record) {
    const SendOutcome* outcome = record.outcome;
    // Tells null from an empty string: "first_line" is null when there was no send or no reply,
    // and "" when a reply began with an empty line.
    const bool replied = outcome != nullptr && !outcome->emptyReply;
    // Rounds to milliseconds: 1.23456 becomes 1234.56, then 1235, then 1.235.
    const double duration = std::round(record.duration.count() * 1000) / 1000;
    const RunFailure* failure = record.failure ? &*record.failure : nullptr;
    return Line(Json{{"time", Rfc3339Time(record.end)},
                     {"server", ServerJson(record.route)},
                     {"parts", PartsJson(values, outcome)},
                     {"status_line", record.statusLine.empty() ? Json(nullptr)
                                                               : Json(JsonText(record.statusLine))},
                     {"first_line", replied ? Json(JsonText(outcome->firstLine)) : Json(nullptr)},
                     {"accepted", record.Accepted()},
                     {"exit_code", record.exitCode},
                     {"duration_seconds", duration},
                     {"tries", record.tries},
                     {"failure", FailureJson(failure)}});
}

std::string JsonCheckStepLine(std::string_view step, bool ok, std::string_view detail,
                              const RunFailure* failure) {
    // `step` goes in as it is, so callers must pass valid UTF-8; only `detail` is converted.
    Json object{{"step", step}, {"ok", ok}, {"detail", JsonText(detail)}};
    // The key is left out when there is no failure, unlike in a send's record, where it is null.
    if (failure != nullptr) object["failure"] = FailureJson(failure);
    return Line(object);
}

std::string JsonCheckEndLine(bool ok, int exitCode, const RunFailure* failure) {
    // Both values are written as given; nothing here checks that they agree.
    Json object{{"ok", ok}, {"exit_code", exitCode}};
    if (failure != nullptr) object["failure"] = FailureJson(failure);
    return Line(object);
}
