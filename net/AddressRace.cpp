/*
 * Connects to one of several addresses by letting attempts overlap and keeping the first that
 * succeeds. RaceToConnect orders the addresses, and a Race starts them one by one on the caller's
 * event loop. Completion handlers record a winner or a failure in members that Run checks between
 * waits. The winning socket is moved out before the Race is destroyed, which cancels and unlists
 * the rest.
 */
#include "net/AddressRace.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "common/UploadError.h"
#include "net/SocketError.h"

namespace net {
namespace {

using Clock = EventLoop::Clock;

// The attempts of one RaceToConnect. Every handler has run once it ends: the winner's
// cancels the rest, a time-out or an abort cancels all, and nothing is left when all failed.
class Race {
  public:
    Race(EventLoop& loop, std::vector<asio::ip::tcp::endpoint> order)
        : loop_(loop), order_(std::move(order)), nextStart_(Clock::now()) {}
    ~Race();
    Race(const Race&) = delete;
    Race& operator=(const Race&) = delete;

    // Starts attempts until one connects, all have failed (returns without a winner), the
    // deadline passes or the exchange is aborted (throws).
    void Run(Clock::time_point deadline);
    // The socket of the attempt that connected, if one did.
    std::optional<asio::ip::tcp::socket> TakeWinner();
    std::size_t Started() const { return started_; }
    const std::error_code& Last() const { return last_; }

  private:
    // Starts the next attempt beside those under way.
    void StartAttempt();

    EventLoop& loop_;
    std::vector<asio::ip::tcp::endpoint> order_;
    // Indexed like order_. Held by pointer because the loop and pending connects refer to the
    // sockets while the vector grows.
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> attempts_;
    // Earliest start of the next attempt: at once for the first, then kAttemptDelay after each
    // start, pulled back to now by a failure.
    Clock::time_point nextStart_;
    std::optional<std::size_t> winner_;
    std::size_t started_ = 0;
    std::size_t failed_ = 0;
    std::error_code last_;
};

// Cancelling comes first, since pending handlers write to this object's members; unlisting then
// keeps the loop from referring to destroyed sockets.
Race::~Race() {
    loop_.CancelAll();
    for (const auto& attempt : attempts_) loop_.Unlist(*attempt);
}

std::optional<asio::ip::tcp::socket> Race::TakeWinner() {
    if (!winner_) return std::nullopt;
    return std::move(*attempts_[*winner_]);
}

void Race::Run(Clock::time_point deadline) {
    while (!winner_) {
        const bool more = started_ < order_.size();
        if (more && Clock::now() >= nextStart_) {
            StartAttempt();
            continue;
        }
        // Nothing is under way, so no handler could end a wait: give up if the addresses are used
        // up, otherwise start the next at once.
        if (failed_ == started_) {
            if (!more) return;
            nextStart_ = Clock::now();
            continue;
        }
        const std::size_t failedBefore = failed_;
        loop_.RunUntil(
            [&] {
                return winner_ || failed_ != failedBefore || (more && Clock::now() >= nextStart_);
            },
            deadline, kConnectTimedOut,
            more ? Clock::duration(nextStart_ - Clock::now())
                 : Clock::duration(std::chrono::hours(1)));
        // For example, attempt 0 starts at 0 ms and sets the next start to 250 ms; if it fails at
        // 40 ms, attempt 1 starts then instead.
        if (failed_ != failedBefore) nextStart_ = Clock::now();
    }
}

void Race::StartAttempt() {
    const std::size_t index = started_++;
    nextStart_ = Clock::now() + kAttemptDelay;
    auto& attempt =
        *attempts_.emplace_back(std::make_unique<asio::ip::tcp::socket>(loop_.Context()));
    loop_.List(attempt);
    std::error_code opened;
    attempt.open(order_[index].protocol(), opened);
    if (opened) {  // this family is not to be had here: on to the next at once
        ++failed_;
        last_ = opened;
        nextStart_ = Clock::now();
        return;
    }
    attempt.async_connect(order_[index], loop_.Counted([this, index](const std::error_code& error) {
        if (!error) {
            // Two connects may complete before Run looks again; the first keeps the win.
            if (!winner_) winner_ = index;
        } else {
            ++failed_;
            last_ = error;
        }
    }));
}

}  // namespace

// Order within each family is kept and the longer list fills the tail: A1 A2 A3 B1 becomes A1 B1
// A2 A3. An empty list stays empty.
std::vector<asio::ip::tcp::endpoint> InterleaveFamilies(
    std::span<const asio::ip::tcp::endpoint> endpoints) {
    std::vector<asio::ip::tcp::endpoint> first;
    std::vector<asio::ip::tcp::endpoint> second;
    for (const auto& endpoint : endpoints)
        (endpoint.protocol() == endpoints.front().protocol() ? first : second).push_back(endpoint);
    std::vector<asio::ip::tcp::endpoint> order;
    for (std::size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
        if (i < first.size()) order.push_back(first[i]);
        if (i < second.size()) order.push_back(second[i]);
    }
    return order;
}

asio::ip::tcp::socket RaceToConnect(EventLoop& loop,
                                    const std::vector<asio::ip::tcp::endpoint>& endpoints,
                                    Clock::time_point deadline) {
    // Run would return at once for an empty list, with last_ still holding no error to report.
    if (endpoints.empty())
        throw UploadError(FailureKind::Connection, HostNotFoundMessage(), Cause::HostNotFound);
    Race race(loop, InterleaveFamilies(endpoints));
    try {
        race.Run(deadline);
    } catch (UploadError& failure) {
        if (failure.Kind() == FailureKind::Connection && race.Started() > 1)
            failure.SetAddressesTried(static_cast<int>(race.Started()));
        throw;
    }
    std::optional<asio::ip::tcp::socket> winner = race.TakeWinner();
    if (!winner) {
        UploadError failure(FailureKind::Connection, SocketErrorMessage(race.Last()),
                            FailureCause(race.Last()));
        if (race.Started() > 1) failure.SetAddressesTried(static_cast<int>(race.Started()));
        throw failure;
    }
    return std::move(*winner);
}

}  // namespace net
