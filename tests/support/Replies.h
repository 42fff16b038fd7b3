// Replies the tests' servers send.
#pragma once

#include <string>

// The service's accepting reply: status 200 and the body "OK", framed by its length.
inline const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK";
