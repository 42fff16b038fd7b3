#include "core/SendSteps.h"

#include "core/UploadProcedure.h"
#include "multipart/InputFile.h"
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
        ProxyOf(values);
        net::ParseUrl(values.address);
    } catch (const UploadError& failure) {
        return Masked(failure, values);
    }
    return std::nullopt;
}

void ReachService(const UploadValues& values, const std::function<void(Stage)>& passed) {
    try {
        net::PostSettings settings;
        settings.proxy = ProxyOf(values);
        net::HttpClient().Reach(values.address, settings, passed);
    } catch (const UploadError& failure) {
        throw Masked(failure, values);
    }
}
