/*
 * Tries the parts of a send one by one, from opening an input file to reaching the service, and
 * posts nothing. Proxy and CA settings go through the same ProxyOf and TrustedOf as in SendUpload,
 * so a bad one fails alike. No call depends on an earlier one.
 */
#include "core/SendSteps.h"

#include "core/UploadProcedure.h"
#include "multipart/InputFile.h"
#include "net/CaCertificates.h"
#include "net/HttpClient.h"
#include "net/Url.h"

InputFileFacts ExamineInputFile(const std::string& path, FailureKind kind) {
    try {
        const InputFile file(path);
        return {file.Size(), file.LastChanged()};
    } catch (const UploadError& failure) {
        throw failure.WithKind(kind);
    }
}

std::optional<UploadError> AddressFailure(const UploadValues& values) {
    try {
        // Called only for what it throws; as it comes first, a bad proxy port is reported ahead of
        // a bad address.
        ProxyOf(values);
        net::ParseUrl(values.address);
    } catch (const UploadError& failure) {
        return Masked(failure, values);
    }
    return std::nullopt;
}

std::size_t CaFileCertificates(const UploadValues& values) {
    try {
        const std::shared_ptr<const net::CaCertificates> trusted = TrustedOf(values);
        return trusted ? trusted->Count() : 0;
    } catch (const UploadError& failure) {
        throw Masked(failure, values);
    }
}

bool ProxyCredentialsAwaitRequest(const UploadValues& values) {
    try {
        const net::ProxyParams proxy = ProxyOf(values);
        const bool givesCredentials = !proxy.ProxyUsername.empty() || !proxy.ProxyPassword.empty();
        return !proxy.ProxyServer.empty() && givesCredentials &&
               !net::ParseUrl(values.address).secure;
    } catch (const UploadError&) {
        // Values that cannot be used count as no here; AddressFailure returns their failure.
        return false;
    }
}

void ReachService(const UploadValues& values,
                  const std::function<void(Stage, const std::string& proxyScheme)>& passed) {
    try {
        net::PostSettings settings;
        // Certificates before proxy, as in SendUpload: with both settings bad, the CA file's
        // failure is the one thrown.
        settings.trusted = TrustedOf(values);
        settings.proxy = ProxyOf(values);
        net::HttpClient client;
        client.Reach(values.address, settings,
                     [&](Stage stage) { passed(stage, client.ProxyScheme()); });
    } catch (const UploadError& failure) {
        throw Masked(failure, values);
    }
}
