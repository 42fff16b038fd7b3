// Entries of this process's environment for a scope, as libraries that read the environment
// when they act (GSSAPI: KRB5_CONFIG, KRB5CCNAME) need them; what was there before comes back
// at the end of the scope.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

class ScopedEnv {
  public:
    // "NAME=value" sets NAME; "NAME" alone removes it.
    explicit ScopedEnv(const std::vector<std::string>& entries);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;  // name, old value
};
