#pragma once
// What a launcher does every tick while signed in, as a good citizen of the hosted service:
// the token is renewed only when it nears its end (one process per settings folder rotating,
// the others adopting its record), the script list is asked for what changed, and a 429 or 503
// holds that kind of request back (Retry-After, else a jittered back-off). No Qt: the window runs
// a tick on a background thread, a benchmark runs thousands on an injected clock.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "mirelune_auth/context.h"
#include "mirelune_auth/session.h"
#include "mirelune_auth/sync.h"

namespace mirelune_auth {

// When the next request of one kind may go after the server said 429 or 503.
class Backoff {
  public:
    static constexpr std::int64_t kFirst = 20;  // seconds
    static constexpr std::int64_t kMost = 600;  // the doubling stops here
    static constexpr std::int64_t kMostRetryAfter = 3600;

    bool allows(std::int64_t now) const { return now >= until_; }
    std::int64_t until() const { return until_; }
    // The server's Retry-After when it gave one (bounded to an hour), else 20 s doubling with
    // each refusal in a row up to 10 min, each spread by up to a quarter either way (`random`
    // picks where) so that launchers refused together do not return together.
    void limited(std::int64_t now, std::optional<std::int64_t> retry_after_s, std::uint64_t random);
    void succeeded() { refusals_ = 0; }

  private:
    std::int64_t until_ = 0;
    int refusals_ = 0;
};

struct UpkeepReport {
    Session session;               // the record to hold from now on
    bool session_changed = false;  // adopted from another launcher, or renewed
    bool signed_out = false;       // no session is saved any more (a logout here or elsewhere)
    bool download_ran = false;     // false: held back after a 429 or 503
    SyncResult sync;               // the download's result, when it ran
    // The download failed because the server limits requests (429, 503): not the user's to see.
    bool download_limited() const;
};

class SessionUpkeep {
  public:
    using Clock = std::function<std::int64_t()>;  // seconds since the epoch
    using Random = std::function<std::uint64_t()>;

    // An empty `download` is sync_script_files.
    explicit SessionUpkeep(Context ctx, Clock clock = unix_now, Random random = {},
                           Download download = {});

    // One tick for the record the window holds: renewed when it ends within 90 s (or its end is
    // unknown), then the cache brought up to the account's rows; after a 401 from the REST
    // service, one renewal and one more download. Blocks. One tick at a time per object (a
    // second caller waits for the first).
    UpkeepReport tick(const Session& held);

  private:
    std::optional<std::int64_t> retry_after(const std::string& value, std::int64_t now) const;

    const Context ctx_;
    const Clock clock_;
    Random random_;
    const Download download_;
    std::mutex lock_;
    Backoff token_;
    Backoff rest_;
};

}  // namespace mirelune_auth
