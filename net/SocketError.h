// The messages users see for network failures, worded as Windows sockets word them, so
// reports look the same on every system the program runs on.
#pragma once

#include <string>
#include <system_error>

namespace net {

// "Socket Error # <code>\r\n<text>" for the Windows socket code matching `error`.
std::string SocketErrorMessage(const std::error_code& error);

// The message for a host name that cannot be resolved.
std::string HostNotFoundMessage();

// The cause a failure carries for `error` of Asio: the system's error numbers in the system's
// category, where Asio keeps them in one of its own.
std::error_code FailureCause(const std::error_code& error);

}  // namespace net
