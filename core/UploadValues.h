// The eight texts of one send, filled by the command line or the window, and what batch mode
// adds to them.
#pragma once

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
    // --ca-file: the certificates https trusts instead of the system's; empty: the system's.
    std::string caFile;

    bool operator==(const UploadValues&) const = default;
};

// Empty texts, proxy port "8080" and the service's default address.
UploadValues InitialUploadValues();
