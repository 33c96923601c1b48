/*
 * Runs one upkeep tick for a held session. The token is renewed through renew_session while the
 * token_ back-off allows; otherwise the record saved by load_session is adopted. Then, if the
 * rest_ back-off allows, download_ runs with a session required. A 401 gets one forced renewal
 * and, if the tokens changed, one more download. A failed download with no saved session becomes a
 * sign-out, and a 429 or 503 arms the matching Backoff.
 */
#include "mirelune_auth/upkeep.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <utility>

#include "mirelune_auth/request.h"

namespace mirelune_auth {

namespace {

bool limited_status(int status) {
    return status == 429 || status == 503;
}

std::uint64_t system_random() {
    // One generator per thread, seeded once, so ticks on different threads share no generator
    // state.
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    return gen();
}

}  // namespace

void Backoff::limited(std::int64_t now, std::optional<std::int64_t> retry_after_s,
                      std::uint64_t random) {
    // The count stops at 16 so the shift below stays small: 20 << 15 is 655360, which is then cut
    // to 600. A Retry-After answer still counts as a refusal.
    refusals_ = std::min(refusals_ + 1, 16);
    if (retry_after_s) {
        until_ = now + std::clamp<std::int64_t>(*retry_after_s, 0, kMostRetryAfter);
        return;
    }
    // Example: the third refusal in a row gives 20 << 2 = 80 and a spread of 40, so 60 + random %
    // 41, that is 60 to 100 s. The sixth gives 600, so 450 to 750, cut to 450 to 600.
    const std::int64_t wait = std::min(kMost, kFirst << (refusals_ - 1));
    // Spread over [3/4, 5/4] of the wait, never past the longest.
    const std::int64_t spread = wait / 2;
    const std::int64_t jittered =
        wait - spread / 2 +
        static_cast<std::int64_t>(random % static_cast<std::uint64_t>(spread + 1));
    until_ = now + std::min(kMost, jittered);
}

bool UpkeepReport::download_limited() const {
    return download_ran && !sync.ok && limited_status(sync.status);
}

SessionUpkeep::SessionUpkeep(Context ctx, Clock clock, Random random, Download download)
    : ctx_(std::move(ctx)),
      clock_(std::move(clock)),
      random_(random ? std::move(random) : Random(system_random)),
      download_(download ? std::move(download) : default_download()) {}

// Turns a Retry-After value into seconds through retry_after_delay, with now as a system_clock
// time. An empty or unusable value gives nullopt, so Backoff falls back to its own jittered wait.
std::optional<std::int64_t> SessionUpkeep::retry_after(const std::string& value,
                                                       std::int64_t now) const {
    if (value.empty()) return std::nullopt;
    Response r;
    r.retry_after = value;
    const auto delay =
        retry_after_delay(r, std::chrono::system_clock::time_point(std::chrono::seconds(now)));
    if (!delay) return std::nullopt;
    return static_cast<std::int64_t>(delay->count());
}

UpkeepReport SessionUpkeep::tick(const Session& held) {
    std::lock_guard<std::mutex> one_at_a_time(lock_);
    UpkeepReport report;
    report.session = held;
    // Applies one renewal result. signed_out ends the renewal, and limited arms token_ while
    // keeping the session. refreshed resets token_, and a refreshed or adopted record replaces the
    // report's session. session_changed stays set once set, even across the second renewal.
    const auto take = [&](const RenewResult& r) {
        if (r.outcome == RenewResult::Outcome::signed_out) {
            report.signed_out = true;
            return;
        }
        if (r.outcome == RenewResult::Outcome::limited) {
            token_.limited(clock_(), retry_after(r.retry_after, clock_()), random_());
            return;
        }
        if (r.outcome == RenewResult::Outcome::refreshed) token_.succeeded();
        if (r.session && (r.outcome == RenewResult::Outcome::refreshed ||
                          r.outcome == RenewResult::Outcome::adopted)) {
            report.session_changed = report.session_changed || *r.session != report.session;
            report.session = *r.session;
        }
    };
    const auto renew = [&](bool force) {
        const std::int64_t now = clock_();
        if (token_.allows(now)) {
            take(renew_session(report.session, force, now, ctx_));
            return;
        }
        // Held back: still follow what another launcher saved, without a request.
        const std::optional<Session> saved = load_session(ctx_);
        if (!saved) {
            report.signed_out = true;
        } else if (saved->refresh_token != report.session.refresh_token ||
                   saved->access_token != report.session.access_token) {
            report.session_changed = true;
            report.session = *saved;
        }
    };

    renew(false);
    if (report.signed_out) return report;
    // When held back by rest_, the report keeps download_ran false.
    if (!rest_.allows(clock_())) return report;

    SyncOptions options;
    options.require_session = true;
    report.download_ran = true;
    report.sync = download_(report.session.access_token, options, ctx_);
    if (!report.sync.ok && report.sync.status == 401) {
        // The token ended sooner than it said (revoked, or a clock far off): one renewal and
        // one more try.
        const Session before = report.session;
        renew(true);
        if (report.signed_out) return report;
        // Only a different token is tried again; the same one would meet the same 401.
        if (report.session.refresh_token != before.refresh_token ||
            report.session.access_token != before.access_token) {
            report.sync = download_(report.session.access_token, options, ctx_);
        }
    }
    // A download that a logout stopped (here or in another launcher): the window follows the
    // logout rather than report a failure.
    if (!report.sync.ok && !load_session(ctx_)) {
        report.signed_out = true;
        return report;
    }
    // Other failures leave rest_ as it is; only a success resets its refusal count.
    if (limited_status(report.sync.status) && !report.sync.ok)
        rest_.limited(clock_(), retry_after(report.sync.retry_after, clock_()), random_());
    else if (report.sync.ok)
        rest_.succeeded();
    return report;
}

}  // namespace mirelune_auth
