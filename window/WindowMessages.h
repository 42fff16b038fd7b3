// What the window says of a send in its dialogs, from the words both faces share
// (core/FailureWords.h): the verdict under the status line, the reason and what to do under an
// error box's message, the field at fault, and the question of the proxy login dialog.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/UploadError.h"
#include "core/SendTarget.h"
#include "core/UploadProcedure.h"
#include "core/UploadValues.h"
#include "net/Progress.h"

// The field an error box sends the focus to.
enum class FaultField { None, ProxyServer, ProxyPort, Host, Stock, Deliveries, OpenOrders };

struct StatusWords {
    std::string text;  // the status line as received (printable), then the verdict
    bool stop = true;  // anything but an accepted upload
};
// The status dialog of `outcome`: its status line, and under it what the send came to:
// accepted; not accepted, with the reply's first line; or no reply, saying when the status
// line above is an earlier send's.
StatusWords StatusDialogWords(const SendOutcome& outcome);

struct ErrorWords {
    std::string text;  // the message as the standard error box shows it, then why and what to do
    FaultField field = FaultField::None;
};
// The error box for `failure`, the failure of a send of `values` along `route` (which the
// outcome of that send gives, and which may tell that a reply came).
ErrorWords ErrorBoxWords(const UploadValues& values, const SendOutcome& outcome,
                         const UploadError& failure);

// Whether the window answers `failure` by asking for the proxy's user name and password: the
// proxy asks for them, refused those given, or names a user without a password.
bool AsksForProxyLogin(const UploadError& failure);
// What the proxy login dialog says above its fields.
std::string ProxyLoginQuestion(const ShownRoute& route, const UploadError& failure);

// What the bar says while a send along `route` is at `phase`: whom it connects to, how much of
// the body (`sent` of `total` bytes, once counted) the other side has acknowledged, or whose
// reply it waits for; nothing before the first step.
std::string ProgressWords(const ShownRoute& route, std::optional<net::Phase> phase,
                          std::uint64_t sent, std::uint64_t total);

// `words` as a sentence: its first letter in upper case, and a "." after it as the error box
// puts one.
std::string Sentence(std::string words);
