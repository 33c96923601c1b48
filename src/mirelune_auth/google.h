#pragma once
// Google sign-in through the user's browser: PKCE (S256), a one-request HTTP listener on the
// loopback address for the browser's final redirect, and the code exchange.
//
//     auto r = mirelune_auth::login_with_google(launcher_ship::platform::open_browser);
//
// The browser opener is passed in so that tests can play the browser's part; the listener, the
// wait and the exchange are always the real ones.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mirelune_auth/context.h"
#include "mirelune_auth/session.h"

namespace mirelune_auth {

inline constexpr int GOOGLE_REDIRECT_PORT = 17865;
// The redirect address handed to the account server.
inline const std::string GOOGLE_REDIRECT =
    "http://127.0.0.1:" + std::to_string(GOOGLE_REDIRECT_PORT) + "/callback";

// How long the user gets in the browser.
inline constexpr std::chrono::milliseconds GOOGLE_WAIT = std::chrono::seconds(180);

class GoogleCancel;

// Opens the user's browser at an address; whether a browser came up is not reported.
using BrowserOpener = std::function<void(const std::string& url)>;

struct PkcePair {
    std::string verifier;   // 32 secure random bytes, base64url without padding (43 characters)
    std::string challenge;  // base64url(SHA-256(verifier)), without padding (43 characters)
};

// A fresh pair. Throws std::runtime_error when the secure random source fails.
PkcePair _pkce_pair();

// The S256 challenge of a verifier.
std::string _pkce_challenge(const std::string& verifier);

// What the browser's redirect brought: a code and an empty error; an empty code and an error
// text; or both empty.
struct OAuthCallback {
    std::string code;
    std::string error;
};

// Listens on 127.0.0.1:port (0: any free port), opens the browser at the authorization address
// with redirect_to = the listener's "/callback" (GOOGLE_REDIRECT on the default port), serves
// the first connection only and waits at most `wait`. The port is free again when this returns.
// Errors: "Port {port} is in use. Close the other app and try again." (the browser is not
// opened then) and "Google sign-in timed out.".
// A cancelled wait returns an empty code and an empty error.
OAuthCallback _wait_for_oauth_code(const std::string& challenge, const BrowserOpener& open_browser,
                                   const Context& ctx = default_context(),
                                   std::chrono::milliseconds wait = GOOGLE_WAIT,
                                   int port = GOOGLE_REDIRECT_PORT,
                                   const std::shared_ptr<GoogleCancel>& cancel = nullptr);

// Ends a sign-in's wait for the browser from another thread. cancel() returns once the
// listener is closed, so the port is free for the next sign-in; the sign-in then returns
// "Google sign-in was cancelled.". A sign-in that has not started yet does not start.
class GoogleCancel {
  public:
    void cancel();
    bool cancelled() const;
    // The wait's own hook: called by cancel() (at once when already cancelled). Empty: none.
    void _on_cancel(std::function<void()> stop);

  private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::function<void()> stop_;
};

// The whole sign-in: (true, "", the saved record) or (false, a non-empty text, none). Blocks
// for up to `wait` in the browser, then up to two token requests. Never throws.
LoginResult login_with_google(const BrowserOpener& open_browser,
                              const Context& ctx = default_context(),
                              std::chrono::milliseconds wait = GOOGLE_WAIT,
                              std::shared_ptr<GoogleCancel> cancel = nullptr);

// The query of a request target decoded as form data: percent escapes as UTF-8 (invalid bytes
// become U+FFFD), "+" as a space, empty values dropped, the first of repeated names kept.
// Exposed for the listener's tests.
std::vector<std::pair<std::string, std::string>> _decode_query(const std::string& target);

}  // namespace mirelune_auth
