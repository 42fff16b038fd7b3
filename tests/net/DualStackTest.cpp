// Connecting to a host with several addresses as dual-stack clients do: the families by
// turns, the next address tried beside a silent one, the first connection made kept.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "net/AddressRace.h"
#include "net/Connection.h"
#include "tests/support/Peers.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"

namespace {

using rows::PrintTo;
using std::chrono::milliseconds;
using Endpoint = asio::ip::tcp::endpoint;
using Clock = std::chrono::steady_clock;

Endpoint At(const std::string& address, int port) {
    return Endpoint(asio::ip::make_address(address), static_cast<std::uint16_t>(port));
}

std::vector<std::string> Texts(const std::vector<Endpoint>& endpoints) {
    std::vector<std::string> texts;
    for (const Endpoint& endpoint : endpoints) {
        std::ostringstream text;
        text << endpoint;
        texts.push_back(text.str());
    }
    return texts;
}

struct OrderCase {
    std::string label;
    std::vector<Endpoint> system;  // as the system orders them
    std::vector<Endpoint> tried;
};

class Order : public testing::TestWithParam<OrderCase> {};

TEST_P(Order, TakesTheFamiliesByTurnsBeginningWithTheFirst) {
    EXPECT_EQ(Texts(net::InterleaveFamilies(GetParam().system)), Texts(GetParam().tried));
}

const Endpoint k6a = At("2001:db8::a", 443);
const Endpoint k6b = At("2001:db8::b", 443);
const Endpoint k6c = At("2001:db8::c", 443);
const Endpoint k4a = At("192.0.2.1", 443);
const Endpoint k4b = At("192.0.2.2", 443);

INSTANTIATE_TEST_SUITE_P(
    Connect, Order,
    testing::Values(OrderCase{"ipv6_first", {k6a, k6b, k4a, k4b}, {k6a, k4a, k6b, k4b}},
                    OrderCase{"ipv4_first_as_the_system_said", {k4a, k6a, k6b}, {k4a, k6a, k6b}},
                    OrderCase{
                        "more_of_the_first_family", {k6a, k6b, k6c, k4a}, {k6a, k4a, k6b, k6c}},
                    OrderCase{"more_of_the_second_family", {k6a, k4a, k4b}, {k6a, k4a, k4b}},
                    OrderCase{"one_family_keeps_its_order", {k4b, k4a}, {k4b, k4a}},
                    OrderCase{"one_address", {k6a}, {k6a}}),
    rows::Named());

// The loopback addresses the races run on: IPv6's and IPv4's where the machine has both,
// else two of IPv4's, so that the race itself is tested on any machine.
struct Loopbacks {
    std::string first = Ipv6LoopbackUsable() ? "::1" : "127.0.0.2";
    std::string second = "127.0.0.1";
    std::string third = Ipv6LoopbackUsable() ? "::1" : "127.0.0.3";
};

// Connection attempts of this process still waiting for an answer from `port` (SYN-SENT in
// the kernel's tables).
int AttemptsUnderWay(int port) {
    int count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const int remotePort = std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16);
            if (state == "02" && remotePort == port) ++count;
        }
    }
    return count;
}

// What stands at one address of the race.
enum class Peer { Silent, Refusing, Serving };

// The peers of a race, each on an address and port of its own.
class Race {
  public:
    Race(const std::vector<Peer>& peers) {
        const Loopbacks loopbacks;
        const std::string addresses[] = {loopbacks.first, loopbacks.second, loopbacks.third};
        for (std::size_t i = 0; i < peers.size(); ++i) {
            const std::string& address = addresses[i % 3];
            switch (peers[i]) {
                case Peer::Silent:
                    silent_.push_back(std::make_unique<SilentListener>(address));
                    endpoints_.push_back(At(address, silent_.back()->Port()));
                    break;
                case Peer::Refusing:
                    endpoints_.push_back(At(address, FreeLoopbackPort()));
                    break;
                case Peer::Serving:
                    // Only 127.0.0.1 serves; it greets, so that the test knows whom it reached.
                    servers_.push_back(std::make_unique<ScriptServer>(
                        Script().Send("hello").Idle(milliseconds(5000))));
                    endpoints_.push_back(At("127.0.0.1", servers_.back()->Port()));
                    break;
            }
        }
    }
    const std::vector<Endpoint>& Endpoints() const { return endpoints_; }
    int SilentPorts() const {
        int underWay = 0;
        for (const auto& listener : silent_) underWay += AttemptsUnderWay(listener->Port());
        return underWay;
    }

  private:
    std::vector<std::unique_ptr<SilentListener>> silent_;
    std::vector<std::unique_ptr<ScriptServer>> servers_;
    std::vector<Endpoint> endpoints_;
};

struct RaceCase {
    std::string label;
    std::vector<Peer> peers;
    // The failure's message and how many addresses it says were tried; none: connected.
    std::string failure;
    int tried = 0;
    milliseconds least{0};  // the race takes at least this long
    milliseconds most{0};   // and less than this
};

class Racing : public testing::TestWithParam<RaceCase> {};

TEST_P(Racing, KeepsTheFirstConnectionMadeOrSaysWhatTheLastAttemptGave) {
    const RaceCase& c = GetParam();
    Race race(c.peers);
    const std::atomic<bool> aborted{false};
    net::Connection connection(aborted, milliseconds(800), milliseconds(5000));
    const auto start = Clock::now();
    std::string failure;
    int tried = 0;
    try {
        connection.Connect(race.Endpoints(), start + milliseconds(800));
    } catch (const UploadError& e) {
        failure = e.what();
        tried = e.AddressesTried();
    }
    const auto took = Clock::now() - start;

    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(tried, c.tried);
    EXPECT_GE(took, c.least);
    EXPECT_LT(took, c.most);
    // The losers are closed at once, not left to the end of the connection.
    EXPECT_EQ(race.SilentPorts(), 0);
    if (c.failure.empty()) {
        char greeting[5];
        std::size_t got = 0;
        while (got < sizeof greeting) {
            const std::size_t more =
                connection.ReadSome(std::span(greeting + got, sizeof greeting - got));
            if (more == 0) break;
            got += more;
        }
        EXPECT_EQ(std::string(greeting, got), "hello");
    }
}

constexpr milliseconds kDelay = net::kAttemptDelay;
const std::string kRefused = "Socket Error # 10061\r\nConnection refused.";
constexpr auto S = Peer::Silent;
constexpr auto R = Peer::Refusing;
constexpr auto A = Peer::Serving;

INSTANTIATE_TEST_SUITE_P(
    Connect, Racing,
    testing::Values(
        // The second attempt starts once the first has had its moment, long before the
        // connect's own limit.
        RaceCase{
            "silent_first_connects_through_the_second", {S, A}, "", 0, kDelay, milliseconds(790)},
        RaceCase{"two_silent_then_the_third", {S, S, A}, "", 0, 2 * kDelay, milliseconds(790)},
        // A failure starts the next attempt at once.
        RaceCase{"refused_first_connects_through_the_second_at_once",
                 {R, A},
                 "",
                 0,
                 milliseconds(0),
                 kDelay},
        RaceCase{"first_answers", {A, S}, "", 0, milliseconds(0), kDelay},
        RaceCase{"every_address_refused_at_once",
                 {R, R, R, R},
                 kRefused,
                 4,
                 milliseconds(0),
                 2 * kDelay},
        RaceCase{"one_address_refused_says_so_as_ever", {R}, kRefused, 0, milliseconds(0), kDelay},
        // Neither answers within the connect's limit, which covers the whole race.
        RaceCase{"every_address_silent",
                 {S, S},
                 "Connect timed out.",
                 2,
                 milliseconds(800),
                 milliseconds(3000)},
        // The silent one might still answer: the refusal of the other is not the end.
        RaceCase{"silent_and_refused_waits_for_the_silent_one",
                 {S, R},
                 "Connect timed out.",
                 2,
                 milliseconds(800),
                 milliseconds(3000)}),
    rows::Named());

TEST(Racing, AnAbortEndsTheRaceAndClosesEveryAttempt) {
    Race race({S, S});
    std::atomic<bool> aborted{false};
    net::Connection connection(aborted, std::chrono::seconds(30), std::chrono::seconds(30));
    std::thread stopper([&] {
        std::this_thread::sleep_for(2 * kDelay);
        aborted = true;
        connection.Wake();
    });
    const auto start = Clock::now();
    std::string failure;
    try {
        connection.Connect(race.Endpoints(), start + std::chrono::seconds(30));
    } catch (const UploadError& e) {
        failure = e.what();
    }
    stopper.join();
    EXPECT_EQ(failure, "Operation aborted.");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(race.SilentPorts(), 0);
}

}  // namespace
