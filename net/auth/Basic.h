// Basic (RFC 7617): the user and password, base64-encoded, in one leg.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "net/auth/Scheme.h"

namespace net::auth {

// The Proxy-Authorization value: "Basic " and base64 of "user:password".
std::string BasicAuthorization(std::string_view user, std::string_view password);

std::unique_ptr<Scheme> MakeBasic(const Identity& identity);

}  // namespace net::auth
