#pragma once
// What the window hands the account client: the context (the compiled configuration and the
// real settings folder) and the way to open the browser for Google sign-in. Tests install their
// own before they construct the window.

#include "mirelune_auth/context.h"
#include "mirelune_auth/google.h"

namespace launcher_ship {

const mirelune_auth::Context& account_context();
void set_account_context(const mirelune_auth::Context& ctx);
void reset_account_context();

// With a saved session, the window's construction refreshes it: this loads the HTTP client
// for that request on another thread meanwhile, so the wait in construction does not also
// load the library. Without one, nothing is loaded until the user signs in.
void preload_account_client();

// The default opens the system's browser (platform::open_browser).
const mirelune_auth::BrowserOpener& browser_opener();
void set_browser_opener(mirelune_auth::BrowserOpener opener);  // empty: back to the default

}  // namespace launcher_ship
