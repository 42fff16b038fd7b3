// Shared by the client tests: a body from text, and one Post whose outcome is kept: the
// failure (as text too) and the reply.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/MemoryStream.h"
#include "common/UploadError.h"
#include "net/HttpClient.h"

inline MemoryStream BodyOf(std::string_view text) {
    MemoryStream body;
    body.Write(text);
    return body;
}

struct PostOutcome {
    std::string failure;               // the UploadError message; empty when the Post succeeded
    std::optional<UploadError> error;  // the failure itself, for its kind, cause and details
    std::string reply;                 // what reached the reply stream
};

inline PostOutcome PostTo(net::HttpClient& client, std::string_view address,
                          std::string_view body = "a=1", const net::PostSettings& settings = {}) {
    PostOutcome outcome;
    MemoryStream reply;
    try {
        client.Post(address, BodyOf(body), reply, settings);
    } catch (const UploadError& e) {
        outcome.failure = e.what();
        outcome.error = e;
    }
    outcome.reply = std::string(reply.View());
    return outcome;
}
