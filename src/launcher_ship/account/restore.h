#pragma once
// The saved session's restore, begun early: with a saved session the window's construction
// waits for its restore (a refresh over the network). begin_restore starts it on another thread,
// so that loading the HTTP client and the request run while the window is built; construction
// then waits only for what is left. Without a saved session it does nothing, and nothing is
// loaded until the user signs in.

#include <future>
#include <optional>

#include "mirelune_auth/context.h"
#include "mirelune_auth/session.h"

namespace launcher_ship {

void begin_restore(const mirelune_auth::Context& ctx);
// The restore begin_restore started, once: the next window's construction takes it.
using RestoreFuture = std::future<std::optional<mirelune_auth::Session>>;
std::optional<RestoreFuture> take_begun_restore();

}  // namespace launcher_ship
