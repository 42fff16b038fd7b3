// The one exception type of the program: carries the message a user sees.
#pragma once

#include <stdexcept>
#include <string>

class UploadError : public std::runtime_error {
  public:
    explicit UploadError(const std::string& message) : std::runtime_error(message) {}
};
