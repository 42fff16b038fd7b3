// The steps of a send short of its request, one at a time, for --check: each is taken as the
// send takes it and fails as the send would, credentials masked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/UploadError.h"
#include "common/WallClock.h"
#include "core/UploadValues.h"

// What opening an input file found out.
struct InputFileFacts {
    std::uint64_t size = 0;
    WallClock::time_point lastChanged;
};

// Opens the file at `path` as a send does (a lease taken, refused while another program has it
// open for writing) and lets it go again; its failure is of the kind `kind`.
InputFileFacts ExamineInputFile(const std::string& path, FailureKind kind);

// The failure a send with `values` meets before it connects: a proxy port that is no number,
// an address that cannot be used; none when both can be used.
std::optional<UploadError> AddressFailure(const UploadValues& values);

// The certificates the CA file of `values` (--ca-file) holds, read as a send reads them; throws
// FailureKind::CaFile when it cannot be used.
std::size_t CaFileCertificates(const UploadValues& values);

// Whether the proxy of `values` is given a user name or password that it can ask for only
// with the request itself: a proxy forwarding plain http, which the check never sends.
bool ProxyCredentialsAwaitRequest(const UploadValues& values);

// Looks up, connects, has the proxy open its tunnel and completes the TLS handshake as a send
// with `values` does, then closes without writing a byte of a request. `passed` hears of each
// stage that passed and of the scheme the proxy asked us to answer by then (empty when it
// asked nothing); RouteOf(values) names where it went. The first stage that fails throws,
// with its route and stage.
void ReachService(const UploadValues& values,
                  const std::function<void(Stage, const std::string& proxyScheme)>& passed);
