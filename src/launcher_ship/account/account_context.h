#pragma once
// What the window hands the account client: the context (the compiled configuration and the
// real settings folder) and the way to open the browser for Google sign-in. Tests install their
// own before they construct the window.

#include <future>
#include <optional>

#include "mirelune_auth/context.h"
#include "mirelune_auth/google.h"
#include "mirelune_auth/session.h"

namespace launcher_ship {

const mirelune_auth::Context& account_context();
void set_account_context(const mirelune_auth::Context& ctx);
void reset_account_context();

// With a saved session, the window's construction waits for its restore (a refresh over the
// network). This starts that restore on another thread, so that loading the HTTP client and
// the request run while the window is built; construction then waits only for what is left.
// Without a saved session it does nothing, and nothing is loaded until the user signs in.
void begin_restore();
// The restore begin_restore started, once: the next window's construction takes it.
using RestoreFuture = std::future<std::optional<mirelune_auth::Session>>;
std::optional<RestoreFuture> take_begun_restore();

// The default opens the system's browser (platform::open_browser).
const mirelune_auth::BrowserOpener& browser_opener();
void set_browser_opener(mirelune_auth::BrowserOpener opener);  // empty: back to the default

}  // namespace launcher_ship
