/*
 * Each function runs one step and rethrows its UploadError with the kind or masking changed,
 * letting other exceptions pass as they are; nothing is kept between calls.
 */
#include "core/SendSteps.h"

#include "core/UploadProcedure.h"
#include "multipart/InputFile.h"
#include "net/CaCertificates.h"
#include "net/HttpClient.h"

InputFileFacts ExamineInputFile(const std::string& path, FailureKind kind) {
    try {
        const InputFile file(path);
        return {file.Size(), file.LastChanged()};
    } catch (const UploadError& failure) {
        throw failure.WithKind(kind);
    }
}

std::shared_ptr<const net::CaCertificates> CheckedTrust(const UploadValues& values,
                                                        const SendTarget& target) {
    try {
        return TrustedOf(values);
    } catch (const UploadError& failure) {
        throw target.Masked(failure);
    }
}

void ReachService(const SendTarget& target, std::shared_ptr<const net::CaCertificates> trusted,
                  const std::function<void(Stage, const std::string& proxyScheme)>& passed) {
    try {
        net::PostSettings settings;
        settings.trusted = std::move(trusted);
        // Proxy() throws its stored failure here, before Address() is asked, so an unusable proxy
        // is reported ahead of an unusable address.
        settings.proxy = target.Proxy();
        net::HttpClient client;
        // The scheme is read afresh at each stage, since the proxy may ask only along the way.
        client.Reach(target.Address(), settings,
                     [&](Stage stage) { passed(stage, client.ProxyScheme()); });
    } catch (const UploadError& failure) {
        throw target.Masked(failure);
    }
}
