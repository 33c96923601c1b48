/*
 * Serves the devserver's browser sign-in as a PKCE authorization-code flow. The authorize route
 * validates the request and either stores a Flow under a random id and returns an account-picking
 * page, or, when an auto-consent email is set, issues a code at once. The consent route consumes
 * that Flow and redirects back with a code or an error. The "pkce" grant then consumes the code in
 * exchange() and starts a session. flows_, codes_ and options_.auto_consent_email are shared by
 * the request handlers and are read or written only under lock_, with purge() run before each
 * lookup so expired entries are never found.
 */
#include "oauth.h"

#include <cctype>

#include <httplib.h>
#include <openssl/evp.h>

#include "crypto.h"
#include "mirelune_auth/request.h"

using nlohmann::json;

namespace devserver {

namespace {

// ASCII-only lower-casing; the unsigned char cast keeps std::tolower defined for bytes above 127.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Escapes the five characters that matter inside HTML text and in double- or single-quoted
// attributes, so redirect_to, flow ids and account emails can be placed in the page.
std::string html_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one form component: '+' becomes a space, and %XX with two hex digits becomes that byte;
// a '%' without two valid hex digits after it, as in "50%" or "%zz", is kept as written.
std::string form_decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 &&
                   hex_digit(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The fields of an application/x-www-form-urlencoded body (first value of each name).
std::map<std::string, std::string> form_fields(const std::string& body) {
    std::map<std::string, std::string> out;
    size_t start = 0;
    // The <= lets an empty body or a trailing '&' yield a final empty field, which has no '=' and
    // is skipped.
    while (start <= body.size()) {
        const size_t amp = body.find('&', start);
        const std::string field =
            body.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        const size_t eq = field.find('=');
        // Fields without '=' are dropped, and emplace ignores a repeated name, so "flow=a&flow=b"
        // keeps "a".
        if (eq != std::string::npos)
            out.emplace(form_decode(field.substr(0, eq)), form_decode(field.substr(eq + 1)));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return out;
}

// redirect_to with the parameters added to its query (before any fragment).
std::string with_query(const std::string& url,
                       const std::vector<std::pair<std::string, std::string>>& params) {
    const size_t hash = url.find('#');
    const std::string base = url.substr(0, hash);
    const std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
    return base + (base.find('?') == std::string::npos ? "?" : "&") +
           mirelune_auth::form_encode(params) + fragment;
}

// Computes the S256 challenge for a verifier as the base64url of its SHA-256 digest; exchange()
// compares this byte for byte with the stored challenge.
std::string s256(const std::string& verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return base64url(std::string_view(reinterpret_cast<const char*>(digest), size));
}

// Checks shape only. 43 characters is the length of a 32-byte SHA-256 digest in unpadded
// base64url, and the allowed characters are the base64url alphabet.
bool is_s256_challenge(const std::string& challenge) {
    if (challenge.size() != 43) return false;
    for (unsigned char c : challenge)
        if (!std::isalnum(c) && c != '-' && c != '_') return false;
    return true;
}

void send_json(httplib::Response& res, const Reply& reply) {
    send_reply(res, reply);
}

// Sets 302 and a Location header with no body; callers return right after, so nothing else is
// written to the response.
void redirect(httplib::Response& res, const std::string& location) {
    res.status = 302;
    res.set_header("Location", location);
}

// Returns an empty string when the key is missing or its value is not a JSON string, so callers
// treat empty and absent alike.
std::string string_field(const json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool is_loopback_http(const std::string& url) {
    const std::string scheme = "http://";
    if (lower(url.substr(0, scheme.size())) != scheme) return false;
    const size_t end = url.find_first_of("/?#", scheme.size());
    const std::string authority = lower(url.substr(
        scheme.size(), end == std::string::npos ? std::string::npos : end - scheme.size()));
    if (authority.find('@') != std::string::npos) return false;  // "http://127.0.0.1@elsewhere/"
    std::string host = authority, port;
    // The bracketed IPv6 form is matched first because its colons would otherwise be taken as a
    // port separator.
    if (authority.rfind("[::1]", 0) == 0) {
        host = "[::1]";
        port = authority.substr(5);
    } else if (const size_t colon = authority.find(':'); colon != std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon);
    }
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]") return false;
    if (port.empty()) return true;
    if (port[0] != ':' || port.size() < 2 || port.size() > 6) return false;
    for (size_t i = 1; i < port.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(port[i]))) return false;
    return true;
}

OAuth::OAuth(Server& server, OAuthOptions options)
    : server_(server), options_(std::move(options)) {}

// Drops every flow and code older than options_.ttl. It runs at the start of each locked lookup,
// so an expired entry is never returned even though no timer removes it.
void OAuth::purge(Clock::time_point now) {
    for (auto it = flows_.begin(); it != flows_.end();)
        it = now - it->second.created > options_.ttl ? flows_.erase(it) : ++it;
    for (auto it = codes_.begin(); it != codes_.end();)
        it = now - it->second.created > options_.ttl ? codes_.erase(it) : ++it;
}

// The code is generated before the lock is taken, keeping the critical section to the map write;
// its age starts now and purge() checks it when it is redeemed.
std::string OAuth::issue_code(const std::string& email, const std::string& challenge) {
    const std::string code = new_uuid();
    std::lock_guard<std::mutex> guard(lock_);
    codes_[code] = Code{email, challenge, Clock::now()};
    return code;
}

// Redeems a code for the "pkce" grant. Both fields must be non-empty strings, the code must exist
// and still be within ttl, and the S256 of the verifier must equal the challenge saved with the
// code.
Reply OAuth::exchange(const json& body) {
    const std::string code = string_field(body, "auth_code");
    const std::string verifier = string_field(body, "code_verifier");
    if (code.empty() || verifier.empty())
        return auth_error(400, "validation_failed",
                          "invalid request: both auth code and code verifier should be non-empty");
    Code found;
    {
        std::lock_guard<std::mutex> guard(lock_);
        purge(Clock::now());
        auto it = codes_.find(code);
        if (it == codes_.end())
            return auth_error(404, "flow_state_not_found",
                              "invalid flow state, no valid flow state found");
        found = it->second;
        codes_.erase(it);  // single use, also when the verifier is wrong
    }
    // Hashed outside the lock. The code has already been erased, so a retry, even with the right
    // verifier, gets 404 flow_state_not_found.
    if (s256(verifier) != found.challenge)
        return auth_error(400, "bad_code_verifier",
                          "code challenge does not match previously saved code verifier");
    // The account is looked up again by email at redemption, so an email that is no longer in the
    // store yields 404 user_not_found.
    const auto user = server_.store().find_user_by_email(found.email);
    if (!user) return auth_error(404, "user_not_found", "User not found");
    return server_.token_reply(server_.store().start_session(*user));
}

void OAuth::install(bool admin) {
    server_.add_grant("pkce", [this](const json& body) { return exchange(body); });
    auto& http = server_.http();

    // Checks run in the order provider, redirect_to, method, challenge, and the first failure
    // becomes the reply; the method is matched case-insensitively, so "s256" is accepted.
    http.Get("/auth/v1/authorize", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string provider = req.get_param_value("provider");
        const std::string redirect_to = req.get_param_value("redirect_to");
        const std::string challenge = req.get_param_value("code_challenge");
        const std::string method = req.get_param_value("code_challenge_method");
        if (provider != "google")
            return send_json(res, auth_error(400, "validation_failed",
                                             "Unsupported provider: provider is not enabled"));
        if (!is_loopback_http(redirect_to))
            return send_json(
                res, auth_error(400, "validation_failed",
                                "redirect_to must be an http address on 127.0.0.1 or localhost"));
        if (lower(method) != "s256")
            return send_json(
                res, auth_error(400, "validation_failed", "code_challenge_method must be S256"));
        if (!is_s256_challenge(challenge))
            return send_json(res, auth_error(400, "validation_failed",
                                             "code_challenge must be 43 base64url characters"));

        std::string auto_email;
        // 24 random bytes in base64url; this id is what the page's hidden field sends back to the
        // consent route.
        const std::string flow_id = base64url(random_bytes(24));
        {
            std::lock_guard<std::mutex> guard(lock_);
            purge(Clock::now());
            // auto_consent_email is copied under the lock because the admin route can change it
            // concurrently. A Flow is stored only when the page will be shown, since auto-consent
            // never reaches the consent route.
            auto_email = options_.auto_consent_email;
            if (auto_email.empty()) flows_[flow_id] = Flow{challenge, redirect_to, Clock::now()};
        }
        if (!auto_email.empty()) {
            // With auto-consent, the account must exist before a code is issued. The code carries
            // this request's challenge, so the later exchange still needs the matching verifier.
            if (!server_.store().find_user_by_email(auto_email))
                return send_json(
                    res, auth_error(400, "user_not_found", "auto-consent account not found"));
            return redirect(res,
                            with_query(redirect_to, {{"code", issue_code(auto_email, challenge)}}));
        }

        std::string page =
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign in with "
            "Google</title></head>"
            "<body style=\"font-family:sans-serif;padding:40px\"><h1>Sign in with Google</h1>"
            "<p>Local account server. Choose an account to continue to <code>" +
            html_escape(redirect_to) + "</code>.</p>";
        // One form per account, each posting the flow id and that account's email; every inserted
        // value is HTML-escaped.
        for (const User& user : server_.store().users()) {
            page +=
                "<form method=\"post\" action=\"/auth/v1/authorize/consent\">"
                "<input type=\"hidden\" name=\"flow\" value=\"" +
                html_escape(flow_id) +
                "\">"
                "<input type=\"hidden\" name=\"email\" value=\"" +
                html_escape(user.email) +
                "\">"
                "<button type=\"submit\" name=\"decision\" value=\"allow\">Continue as " +
                html_escape(user.email) + "</button></form>";
        }
        // The cancel form sends decision=deny and no email, so the consent route redirects with
        // access_denied.
        page +=
            "<form method=\"post\" action=\"/auth/v1/authorize/consent\">"
            "<input type=\"hidden\" name=\"flow\" value=\"" +
            html_escape(flow_id) +
            "\">"
            "<button type=\"submit\" name=\"decision\" "
            "value=\"deny\">Cancel</button></form></body></html>";
        res.status = 200;
        // no-store keeps the page, which embeds a single-use flow id, out of caches.
        res.set_header("Cache-Control", "no-store");
        res.set_content(page, "text/html; charset=utf-8");
    });

    // Consumes the flow named by the form's flow field, so each flow is answered only once.
    http.Post("/auth/v1/authorize/consent", [this](const httplib::Request& req,
                                                   httplib::Response& res) {
        const auto fields = form_fields(req.body);
        auto field = [&](const char* name) {
            auto it = fields.find(name);
            return it == fields.end() ? std::string() : it->second;
        };
        Flow flow;
        {
            std::lock_guard<std::mutex> guard(lock_);
            purge(Clock::now());
            auto it = flows_.find(field("flow"));
            if (it == flows_.end())
                return send_json(res, auth_error(404, "flow_state_not_found",
                                                 "invalid flow state, no valid flow state found"));
            flow = it->second;
            flows_.erase(it);  // one answer per flow
        }
        // Anything other than exactly "allow", including a missing decision, counts as a refusal
        // and is sent back to redirect_to as error parameters.
        if (field("decision") != "allow")
            return redirect(
                res, with_query(flow.redirect_to,
                                {{"error", "access_denied"},
                                 {"error_code", "access_denied"},
                                 {"error_description", "The user denied the sign-in request"}}));
        // The email comes from the posted form; the code is issued with the store's email for that
        // account and the flow's saved challenge.
        const auto user = server_.store().find_user_by_email(field("email"));
        if (!user) return send_json(res, auth_error(400, "user_not_found", "User not found"));
        redirect(res,
                 with_query(flow.redirect_to, {{"code", issue_code(user->email, flow.challenge)}}));
    });

    if (admin) {
        // {"email": address} consents for that account from now on; "" turns it off.
        http.Post(
            "/__admin/auto_consent", [this](const httplib::Request& req, httplib::Response& res) {
                // Parses without exceptions: invalid JSON yields a discarded value, which is not
                // an object and so gets a 400.
                const json body = json::parse(req.body, nullptr, false);
                if (!body.is_object())
                    return send_json(res, {400, json{{"message", "expected {\"email\": ...}"}}});
                std::lock_guard<std::mutex> guard(lock_);
                // A missing or non-string email reads as "", which switches auto-consent off for
                // later authorize requests.
                options_.auto_consent_email = string_field(body, "email");
                send_json(res, {200, json{{"auto_consent", options_.auto_consent_email}}});
            });
    }
}

}  // namespace devserver
