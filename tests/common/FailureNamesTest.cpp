#include "common/FailureNames.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <set>

#include "tests/support/Rows.h"

namespace {

using rows::PrintTo;

TEST(FailureKindName, EachKindHasANameOfItsOwnInSnakeCase) {
    const std::regex snakeCase("[a-z]+(_[a-z]+)*");
    std::set<std::string_view> names;
    const int last = static_cast<int>(FailureKind::Metrics);
    for (int kind = 0; kind <= last; ++kind) {
        const std::string_view name = FailureKindName(static_cast<FailureKind>(kind));
        EXPECT_TRUE(std::regex_match(std::string(name), snakeCase)) << name;
        EXPECT_NE(name, "unknown");
        names.insert(name);
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(last + 1));
    EXPECT_EQ(FailureKindName(FailureKind::OpenOrdersFile), "open_orders_file");
    EXPECT_EQ(FailureKindName(FailureKind::StaleFile), "stale_file");
}

struct CauseCase {
    const char* label;
    std::error_code cause;
    std::optional<std::string> name;
};

class CauseNamed : public testing::TestWithParam<CauseCase> {};

TEST_P(CauseNamed, ByTheNameProgramsKnow) {
    EXPECT_EQ(CauseName(GetParam().cause), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CauseNamed,
    testing::Values(
        CauseCase{"none", {}, std::nullopt},
        CauseCase{"errno", SystemCause(ECONNREFUSED), "ECONNREFUSED"},
        CauseCase{"generic_errno", std::make_error_code(std::errc::permission_denied), "EACCES"},
        CauseCase{"own", Cause::HostNotFound, "host_not_found"},
        CauseCase{"own_certificate", Cause::UntrustedCertificate, "untrusted_certificate"},
        CauseCase{"own_proxy_challenge", Cause::ProxyAuthBroken, "proxy_auth_broken"},
        CauseCase{"no_kerberos_ticket", Cause::NoKerberosTicket, "no_kerberos_ticket"},
        CauseCase{"kerberos_failed", Cause::KerberosFailed, "kerberos_failed"},
        CauseCase{"unknown_errno", SystemCause(4000), "system:4000"}),
    rows::Named());

}  // namespace
