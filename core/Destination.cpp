#include "core/Destination.h"

#include "common/Credentials.h"
#include "common/UploadError.h"
#include "core/UploadProcedure.h"
#include "net/Url.h"

Destination DestinationOf(const UploadValues& values) {
    Destination destination;
    destination.address = MaskCredentials(values.address);
    try {
        const net::Url url = net::ParseUrl(values.address);
        destination.scheme = url.secure ? "https" : "http";
        if (!CredentialsSpillOver(values.address)) {
            destination.host = url.HostName();
            destination.port = url.port;
        }
    } catch (const UploadError&) {
        // An address the send cannot use: its failure says why.
    }
    if (values.proxyServer.empty()) return destination;
    destination.proxyHost = MaskCredentials(values.proxyServer);
    try {
        const int port = ProxyOf(values).ProxyPort;
        if (port >= 1 && port <= 65535) destination.proxyPort = static_cast<std::uint16_t>(port);
    } catch (const UploadError&) {
        // A -pp that is no number: the send's failure says so.
    }
    return destination;
}
