#pragma once
// The browser sign-in of the devserver, standing in for the account server's Google sign-in:
//
//   GET
//   /auth/v1/authorize?provider=google&redirect_to=..&code_challenge=..&code_challenge_method=S256
//        keeps the flow state (challenge, redirect) and shows a small page listing the local
//        accounts, with a consent button per account and a refuse button;
//   POST /auth/v1/authorize/consent  (the page's forms) redirects the browser to redirect_to
//        with ?code=... or with error, error_code and error_description;
//   POST /auth/v1/token?grant_type=pkce {"auth_code", "code_verifier"} checks the verifier
//        against the saved challenge and issues a session like a password sign-in.
//
// redirect_to must be a plain http address on the loopback interface (127.0.0.1, localhost or
// [::1]): an authorization code sent anywhere else could be picked up by a stranger.
//
// With an auto-consent account (--auto-consent EMAIL, or POST /__admin/auto_consent {"email"}
// when --admin is on) the authorize address redirects at once with a code for that account.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "server.h"

namespace devserver {

struct OAuthOptions {
    std::string auto_consent_email;  // empty: the page waits for a click
    std::chrono::seconds ttl{300};   // life of a flow state and of an unused code
};

class OAuth {
  public:
    OAuth(Server& server, OAuthOptions options);
    // Adds the routes and the "pkce" grant to the server (before it listens); `admin` adds
    // /__admin/auto_consent.
    void install(bool admin);

  private:
    using Clock = std::chrono::steady_clock;
    struct Flow {
        std::string challenge, redirect_to;
        Clock::time_point created;
    };
    struct Code {
        std::string email, challenge;
        Clock::time_point created;
    };

    Reply exchange(const nlohmann::json& body);
    std::string issue_code(const std::string& email, const std::string& challenge);
    void purge(Clock::time_point now);  // forgets expired flows and codes; lock_ held

    Server& server_;
    OAuthOptions options_;
    std::mutex lock_;
    std::map<std::string, Flow> flows_;  // by flow id (the page's hidden field)
    std::map<std::string, Code> codes_;  // by authorization code; each is used once
};

// Whether `url` is an http address on the loopback interface (no user part, optional port).
bool is_loopback_http(const std::string& url);

}  // namespace devserver
