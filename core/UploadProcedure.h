// One send: builds the body from UploadValues, posts it, logs and checks the reply.
#pragma once

#include <optional>
#include <string>

#include "core/UploadValues.h"
#include "net/HttpClient.h"

// What the caller does with the reply besides logging it: the window shows it whole in the
// memo, batch mode reads only its first line.
enum class ReplyShown { InMemo, FirstLineOnly };

struct SendResult {
    // False when a closing step itself failed (the log could not be written): then the memo
    // keeps its text and no status line is shown.
    bool closingStepsDone = false;
    // The log could not be written, found before anything was sent: nothing went out.
    bool logRefused = false;
    std::string memoText;   // the reply as the memo shows it (ReplyShown::InMemo)
    std::string firstLine;  // the memo's first line, in both modes
    bool emptyReply = true;
    std::string statusLine;  // status line of the last reply of the run, printable
    // The failure's message, when the send or its log failed; credentials in the address
    // or the proxy show as "****".
    std::optional<std::string> failure;
    // The verdict: the service answered and the reply's first line is "OK", also when the
    // log could not be written afterwards.
    bool accepted = false;
    // The reply's first line when the service answered but the log could not be written,
    // so that a caller can still say what the service answered.
    std::optional<std::string> unloggedAnswer;
};

// Runs the send and writes the reply to `logFileName`; never throws.
SendResult SendUpload(const UploadValues& values, net::HttpClient& client,
                      const std::string& logFileName, ReplyShown shown,
                      const net::ProgressFn& progress = {});

// The memo's text: lone CR and lone LF become CR LF; the text ends at the first NUL.
std::string MemoText(std::string_view reply);
// Text before the first line break, at most 4096 characters.
std::string FirstLine(std::string_view memoText);
// FirstLine(MemoText(reply)) without making the memo's copy of the whole reply.
std::string ReplyFirstLine(std::string_view reply);
