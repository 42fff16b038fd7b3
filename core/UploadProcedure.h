// One send: builds the body from UploadValues, posts it, logs and checks the reply.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/UploadError.h"
#include "core/PartDigests.h"
#include "core/Process.h"
#include "core/SendTarget.h"
#include "core/UploadValues.h"
#include "net/HttpClient.h"

// What the caller does with the reply besides logging it: the window shows it whole in the
// memo, batch mode reads only its first line.
enum class ReplyShown { InMemo, FirstLineOnly };

// What one send came to. The verdict is the reply's first line; a failure says what failed.
struct SendOutcome {
    // Why the send failed, when it did (the reply log's own failure included when it was
    // found before anything was sent).
    std::optional<UploadError> failure;
    // The reply was read, but it could not be written to the log: the closing steps stopped
    // there, so the memo keeps its text and no status line is shown.
    std::optional<UploadError> logFailure;
    std::string firstLine;   // the memo's first line, in both modes
    bool emptyReply = true;  // the reply buffer held nothing
    std::string memoText;    // the reply as the memo shows it (ReplyShown::InMemo)
    // Status line of the last reply of the run as received (see PrintableText before showing
    // it); also when the log failed.
    std::string statusLine;
    // The status line is this send's own: the service, or the proxy on its way, answered it.
    // Otherwise it is an earlier send's, or empty when the run has received none.
    bool replied = false;
    // Where the send went, or would have gone, as messages show it.
    ShownRoute route;
    // Once every file was opened: each file part, in the body's order; its SHA-256 only
    // with Digests::Sha256.
    std::vector<PartDigest> parts;

    // The service answered and its reply's first line is "OK".
    bool Accepted() const { return !failure && firstLine == "OK"; }
    // Whether the reply reached the log (and so the memo and the status line may show).
    bool Logged() const { return !logFailure && !(failure && failure->Kind() == FailureKind::Log); }
    // Whether the send failed before a byte of its request went out, in a way that may pass.
    bool MayTryAgain() const { return failure && net::MayTryAgain(*failure); }
};

// Whether a send records the SHA-256 of each file part as the service receives it.
enum class Digests { None, Sha256 };

// The faces' two verdict rules, recorded in `process` once a send has ended. Batch mode keeps
// the service's verdict when only the log failed afterwards: an accepted upload must not be
// sent again. The window follows its closing steps: a log that failed ends them before the
// reply's first line is looked at, so no verdict is taken.
void RecordBatchVerdict(ProcessState& process, const SendOutcome& outcome);
void RecordWindowVerdict(ProcessState& process, const SendOutcome& outcome);

// Runs the send to `target`, the SendTarget of `values`, and writes the reply to `logFileName`.
// Failures of the send and of the log are returned, not thrown, whatever raised them: what is
// no UploadError comes back as FailureKind::Memory or FailureKind::Internal with its own text.
// `progress` and `phase` go to the post (net/Progress.h), on the thread that sends.
SendOutcome SendUpload(const UploadValues& values, const SendTarget& target,
                       net::HttpClient& client, const std::string& logFileName, ReplyShown shown,
                       const net::ProgressFn& progress = {}, Digests digests = Digests::None,
                       const net::PhaseFn& phase = {});
// The same to the SendTarget of `values`.
SendOutcome SendUpload(const UploadValues& values, net::HttpClient& client,
                       const std::string& logFileName, ReplyShown shown,
                       const net::ProgressFn& progress = {}, Digests digests = Digests::None,
                       const net::PhaseFn& phase = {});

// Runs `step` and returns what it threw as a failure, as SendUpload does for its own steps:
// for a face that starts the send on a thread the system may refuse.
std::optional<UploadError> FailureThrownBy(const std::function<void()>& step);

// The certificates the send trusts over https: those of the CA file when one is given
// (throws FailureKind::CaFile when it cannot be used), else none, for the system's store.
std::shared_ptr<const net::CaCertificates> TrustedOf(const UploadValues& values);
// The memo's text: lone CR and lone LF become CR LF; the text ends at the first NUL.
std::string MemoText(std::string_view reply);
// Text before the first line break, at most 4096 characters.
std::string FirstLine(std::string_view memoText);
// FirstLine(MemoText(reply)) without making the memo's copy of the whole reply.
std::string ReplyFirstLine(std::string_view reply);
