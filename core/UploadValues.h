// The eight texts of one send, filled by the command line or the window, what batch mode adds
// to them, and the proxy password when it comes from the environment.
#pragma once

#include <optional>
#include <string>

struct UploadValues {
    std::string user;         // Ecoduser
    std::string password;     // Epassword
    std::string address;      // EHost
    std::string stock;        // EStock
    std::string delivery;     // EDelivery
    std::string openOrders;   // EOpenOrders
    std::string proxyServer;  // EProxyServer
    std::string proxyPort;    // EProxyPort
    // For a proxy server "USER@HOST": the password the environment gives (see
    // ProxyPasswordFor); none when it gives none or was not asked.
    std::optional<std::string> proxyPassword;
    // --ca-file: the certificates https trusts instead of the system's; empty: the system's.
    std::string caFile;

    bool operator==(const UploadValues&) const = default;
};

// Empty texts, proxy port "8080" and the service's default address.
UploadValues InitialUploadValues();
