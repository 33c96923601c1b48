/*
 * Runs a loopback HTTP server on cpp-httplib that answers like a hosted auth service and a REST
 * service. It handles password and refresh-token grants, user lookup, logout and reads of
 * script_files, all backed by a Store. Each request first passes a pre-routing hook, which records
 * gzip acceptance in thread-local state, counts and logs the request, and may apply a configured
 * fault before any route runs. A post-routing hook then writes the settled status into the log and
 * adds REST body sizes to the counters. The State mutex guards faults, the log and the rate-limit
 * buckets; the counters are atomics. Admin routes, present only with the admin option, edit
 * faults, log, counters, users and scripts at run time.
 */
#include "server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <httplib.h>
#include <zlib.h>

#include "../own_port.h"
#include "crypto.h"
#include "rest.h"

using nlohmann::json;

namespace devserver {

namespace {

// Whole seconds since the epoch, used for the JWT iat and exp claims and for checking token
// expiry.
long long now_s() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Fractional seconds, so the refresh rotation's reuse interval can be measured finer than a whole
// second.
double now_precise() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// When s is shorter than prefix, compare reads only what s has and returns nonzero, so the result
// is false rather than an out-of-range read.
bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The request this worker thread is answering, as far as writing its reply needs it. Set for
// every request before routing; one thread answers one request at a time.
struct Current {
    bool gzip = false;         // the client accepts gzip
    bool dropped = false;      // a fault cuts the reply: nothing of the body is sent
    long long log_index = -1;  // its entry in the request log, or -1
    unsigned long long log_generation = 0;
};
// Each worker thread has its own copy; the pre-routing hook resets it before every request, so no
// field carries over from the thread's previous request.
thread_local Current t_current;

// Strips only spaces and tabs; a value made entirely of blanks, or an empty one, gives "".
std::string trim_blanks(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// Whether an Accept-Encoding value admits gzip (by name or "*", with a q-value above 0).
bool accepts_gzip(const std::string& header) {
    // The `<=` lets an empty header run once with an empty item, which matches nothing. A trailing
    // comma also leaves an empty final item, and the npos check then ends the loop.
    size_t start = 0;
    while (start <= header.size()) {
        const size_t comma = header.find(',', start);
        const std::string item =
            header.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t semi = item.find(';');
        std::string name = trim_blanks(item.substr(0, semi));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // With no parameters q stays 1. A parameter other than q, such as "gzip;level=1", also
        // leaves q at 1.
        double q = 1;
        if (semi != std::string::npos) {
            const std::string param = trim_blanks(item.substr(semi + 1));
            // Only a parameter that opens with "q=" and has at least one character after it is
            // read. For "gzip;q=0", atof gives 0, so gzip is refused. An unreadable value such as
            // "q=x" also gives 0 and is refused.
            if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=')
                q = std::atof(param.c_str() + 2);
        }
        // "*;q=0" and "gzip;q=0" both fail here, so a client that rules gzip out gets an
        // uncompressed body.
        if ((name == "gzip" || name == "x-gzip" || name == "*") && q > 0) return true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return false;
}

std::string gzip(const std::string& data) {
    // Window bits 15+16 select the gzip wrapper rather than raw zlib, matching the
    // Content-Encoding set by write_body.
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The data is compressed in a single deflate call with Z_FINISH, so the whole output must fit
    // in one buffer. The buffer is sized up front from deflateBound, plus spare bytes.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    // The size is trimmed to the bytes actually written before the stream is freed. Any result
    // other than Z_STREAM_END then throws instead of returning a partial body.
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

// The body goes out through a provider of known length: cpp-httplib then sends it exactly as
// given and never applies an encoding of its own choice (brotli, say) to it.
void write_body(httplib::Response& res, std::string body, const std::string& content_type) {
    // An empty body sets no provider and no Content-Type, so replies such as the 204 from logout
    // go out without a body.
    if (body.empty()) return;
    if (t_current.gzip) {
        body = gzip(body);
        res.set_header("Content-Encoding", "gzip");
        res.set_header("Vary", "Accept-Encoding");
    }
    // The lambda holds a shared_ptr to the body, so the bytes stay alive after this function
    // returns, while cpp-httplib pulls them in chunks.
    auto data = std::make_shared<const std::string>(std::move(body));
    res.set_content_provider(
        data->size(), content_type, [data](size_t offset, size_t length, httplib::DataSink& sink) {
            // Each call writes the slice that starts at offset, clipped so the last chunk never
            // reads past the end of the body.
            return sink.write(data->data() + offset, std::min(length, data->size() - offset));
        });
}

void send(httplib::Response& res, const Reply& reply) {
    send_reply(res, reply);
}

// An absent key and a non-string value both give "", so callers treat a wrongly typed field the
// same as a missing one.
std::string string_field(const json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The user object of the token reply and of GET /auth/v1/user.
json user_json(const User& user) {
    // The account keeps a single timestamp, so email_confirmed_at, created_at and updated_at all
    // carry created_at.
    return {{"id", user.id},
            {"aud", "authenticated"},
            {"role", "authenticated"},
            {"email", user.email},
            {"email_confirmed_at", user.created_at},
            {"app_metadata", {{"provider", "email"}, {"providers", json::array({"email"})}}},
            {"user_metadata", json::object()},
            {"created_at", user.created_at},
            {"updated_at", user.created_at},
            {"is_anonymous", false}};
}

}  // namespace

// A non-empty raw string wins over the JSON body. JSON is dumped with the replace handler, so
// strings holding invalid UTF-8 are written with replacement characters instead of throwing.
void send_reply(httplib::Response& res, const Reply& reply, const char* content_type) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    write_body(res,
               reply.raw.empty() ? reply.body.dump(-1, ' ', false, json::error_handler_t::replace)
                                 : reply.raw,
               content_type);
}

Reply auth_error(int status, const std::string& error_code, const std::string& msg) {
    // The auth service's error shape: "code" repeats the HTTP status, and error_code is the
    // machine-readable name.
    return {status, json{{"code", status}, {"error_code", error_code}, {"msg", msg}}};
}

// One fault switch: requests whose path starts with `path` get it, `times` times (-1: always).
struct Server::Fault {
    // Matched as a prefix of the request path, so "/" matches every non-admin request.
    std::string path;
    int delay_ms = 0;
    // 0 means none. A fault with only delay_ms then delays the request and lets the real handler
    // answer.
    int status = 0;    // with body/content_type: the reply instead of the real one
    std::string body;  // "body" text, or "body_hex" bytes
    std::string content_type = "application/json";
    std::string redirect;  // Location of a redirect (status default 302)
    bool drop = false;     // send the status line and headers, then cut the connection
    std::vector<std::pair<std::string, std::string>> headers;  // sent with the faulted reply
    // -1 never runs out. A positive count is decremented on each use. At 0 the fault stays in the
    // list but no longer matches.
    int times = -1;
};

struct Server::State {
    // Guards faults, requests, requests_generation and buckets. The counters below are atomics and
    // are read and reset without it.
    std::mutex lock;
    std::vector<Fault> faults;
    json requests = json::array();
    unsigned long long requests_generation = 0;  // bumped when the log is cleared
    // The token endpoint's buckets, by client address.
    struct Bucket {
        double tokens;
        std::chrono::steady_clock::time_point at;
    };
    std::map<std::string, Bucket> buckets;
    // /__admin/stats
    std::atomic<long long> token_requests{0}, rest_requests{0}, rest_bytes{0}, token_429{0};
};

// The two grants are registered before routes() installs the handlers. The token route looks
// grants up in grants_ by the grant_type parameter.
Server::Server(Store& store, Options options)
    : store_(store),
      options_(std::move(options)),
      http_(std::make_unique<httplib::Server>()),
      state_(std::make_unique<State>()) {
    mirelune_tools::own_the_port(*http_);
    add_grant("password", [this](const json& body) {
        const std::string email = string_field(body, "email");
        const std::string password = string_field(body, "password");
        // Either field missing gives the same validation error, whose message names email or
        // phone.
        if (email.empty() || password.empty())
            return auth_error(400, "validation_failed", "missing email or phone");
        const auto user = store_.find_user_by_email(email);
        bool good = false;
        // A stored hash that verify_password cannot handle throws. That case is counted as a
        // failed check, so it still ends in the invalid-credentials reply rather than a thrown
        // request.
        try {
            good = user && verify_password(password, user->password_hash);
        } catch (const std::exception&) {
            good = false;
        }
        // An unknown email and a wrong password get the identical reply, so the answer does not
        // reveal which accounts exist.
        if (!good) return auth_error(400, "invalid_credentials", "Invalid login credentials");
        return token_reply(store_.start_session(*user));
    });
    add_grant("refresh_token", [this](const json& body) {
        const std::string token = string_field(body, "refresh_token");
        if (token.empty())
            return auth_error(400, "refresh_token_not_found",
                              "Invalid Refresh Token: Refresh Token Not Found");
        // The store decides the outcome from the token, the current time, the allowed reuse
        // interval and the parent rule. Only ok yields a new grant.
        const RefreshOutcome out =
            store_.rotate(token, now_precise(), options_.reuse_interval_s, options_.parent_rule);
        switch (out.status) {
            case RefreshStatus::ok:
                return token_reply(out.grant);
            case RefreshStatus::already_used:
                return auth_error(400, "refresh_token_already_used",
                                  "Invalid Refresh Token: Already Used");
            // not_found falls through to the shared reply after the switch. That reply is the same
            // one given for a missing refresh_token.
            case RefreshStatus::not_found:
                break;
        }
        return auth_error(400, "refresh_token_not_found",
                          "Invalid Refresh Token: Refresh Token Not Found");
    });
    routes();
}

Server::~Server() = default;

void Server::add_grant(const std::string& grant_type, GrantHandler handler) {
    // A second registration for the same grant_type replaces the first.
    grants_[grant_type] = std::move(handler);
}

Reply Server::token_reply(const Grant& grant) const {
    // exp is now plus the configured lifetime. For example, a 3600-second TTL issued at now=1000
    // gives exp=4600, expires_in=3600 and expires_at=4600.
    const long long now = now_s();
    const long long exp = now + options_.access_token_ttl_s;
    const json claims = {{"iss", "mirelune-devserver/auth/v1"},
                         {"sub", grant.user.id},
                         {"aud", "authenticated"},
                         {"exp", exp},
                         {"iat", now},
                         {"email", grant.user.email},
                         {"role", "authenticated"},
                         {"aal", "aal1"},
                         {"session_id", grant.session_id},
                         {"is_anonymous", false}};
    // The token is signed with the store's secret, the same secret verify_jwt checks against in
    // the user and REST routes.
    return {200, json{{"access_token", sign_jwt(claims, store_.jwt_secret())},
                      {"token_type", "bearer"},
                      {"expires_in", options_.access_token_ttl_s},
                      {"expires_at", exp},
                      {"refresh_token", grant.refresh_token},
                      {"user", user_json(grant.user)}}};
}

bool Server::apply_fault(const httplib::Request& req, httplib::Response& res) {
    // The matching fault is copied out under the lock, so the sleep and the reply below happen
    // without holding the mutex.
    Fault fault;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        // The first fault in insertion order whose prefix matches and whose count is not used up
        // wins. Later faults for the same path wait until it is exhausted.
        auto it = std::find_if(state_->faults.begin(), state_->faults.end(), [&](const Fault& f) {
            return starts_with(req.path, f.path) && f.times != 0;
        });
        if (it == state_->faults.end()) return false;
        fault = *it;
        if (it->times > 0) --it->times;
    }
    if (fault.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delay_ms));
    // A fault's extra headers are applied only when the fault replaces the reply. On a delay-only
    // fault they are ignored.
    const bool replaces = fault.drop || !fault.redirect.empty() || fault.status;
    if (replaces)
        for (const auto& [name, value] : fault.headers) res.set_header(name, value);
    if (fault.drop) {
        // Marks the reply as cut, so after_routing does not count body bytes for a REST request
        // that sent none.
        t_current.dropped = true;
        res.status = 200;
        // Announces a 4096-byte body, then refuses to produce any of it. cpp-httplib sends the
        // status line and headers, then abandons the connection.
        res.set_content_provider(4096, "application/json",
                                 [](size_t, size_t, httplib::DataSink&) { return false; });
        return true;
    }
    if (!fault.redirect.empty()) {
        // A redirect without its own status uses 302. With one, such as 307, that status is sent
        // along with the Location header.
        res.status = fault.status ? fault.status : 302;
        res.set_header("Location", fault.redirect);
        return true;
    }
    if (fault.status) {
        res.status = fault.status;
        // An empty fault body writes no content, so the status goes out alone.
        write_body(res, fault.body, fault.content_type);
        return true;
    }
    return false;  // a delay alone: the real handler answers afterwards
}

bool Server::take_token_request(const std::string& address) {
    // A rate of 0 or below turns the limit off for every address.
    if (options_.token_rate <= 0) return true;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(state_->lock);
    // A new address starts with a full bucket of token_burst tokens, time-stamped now.
    auto [it, fresh] =
        state_->buckets.try_emplace(address, State::Bucket{options_.token_burst, now});
    State::Bucket& b = it->second;
    if (!fresh) {
        const double elapsed = std::chrono::duration<double>(now - b.at).count();
        // Refill is proportional to elapsed time and capped at the burst. For example, with rate
        // 10 per 60-second window, 6 seconds add 6*10/60 = 1 token.
        b.tokens = std::min(options_.token_burst,
                            b.tokens + elapsed * options_.token_rate / options_.token_window_s);
        b.at = now;
    }
    // Fewer than one whole token refuses the request and spends nothing.
    if (b.tokens < 1) return false;
    b.tokens -= 1;
    return true;
}

// Runs once the reply is settled, just before it is written: its status goes into the request
// log and its size into the counters.
void Server::after_routing(const httplib::Request& req, httplib::Response& res) {
    if (t_current.log_index >= 0) {
        std::lock_guard<std::mutex> guard(state_->lock);
        const auto i = static_cast<size_t>(t_current.log_index);
        // The generation check stops a request that was logged before DELETE /__admin/requests
        // from writing its status into an entry that now belongs to another request.
        if (t_current.log_generation == state_->requests_generation && i < state_->requests.size())
            state_->requests[i]["status"] = res.status;
    }
    // Dropped and HEAD replies send no body, so they add nothing. A body set through a content
    // provider is counted by its announced length.
    if (starts_with(req.path, "/rest/v1/") && !t_current.dropped && req.method != "HEAD")
        state_->rest_bytes +=
            static_cast<long long>(res.body.empty() ? res.content_length_ : res.body.size());
    if (req.path == "/auth/v1/token" && res.status == 429) ++state_->token_429;
}

void Server::routes() {
    auto& svr = *http_;
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Resets every field first, because this thread may have answered another request before
        // this one.
        t_current = Current{};
        t_current.gzip = accepts_gzip(req.get_header_value("Accept-Encoding"));
        // Admin paths are not counted, logged or faulted, so test control traffic leaves the
        // figures it reads unchanged.
        if (starts_with(req.path, "/__admin")) return httplib::Server::HandlerResponse::Unhandled;
        if (req.path == "/auth/v1/token") ++state_->token_requests;
        if (starts_with(req.path, "/rest/v1/")) ++state_->rest_requests;
        if (options_.admin) {
            json headers = json::object();
            for (const auto& [name, value] : req.headers) headers[name] = value;
            json query = json::object();  // first value of each query parameter
            for (const auto& [name, value] : req.params)
                if (!query.contains(name)) query[name] = value;
            std::lock_guard<std::mutex> guard(state_->lock);
            // The entry's index and the log generation are saved, so after_routing can fill in the
            // status once the reply is settled.
            t_current.log_index = static_cast<long long>(state_->requests.size());
            t_current.log_generation = state_->requests_generation;
            state_->requests.push_back({{"method", req.method},
                                        {"path", req.path},
                                        {"query", query},
                                        {"headers", headers}});
        }
        // A fault that settles the reply marks the request handled, so no route handler runs for
        // it.
        return apply_fault(req, res) ? httplib::Server::HandlerResponse::Handled
                                     : httplib::Server::HandlerResponse::Unhandled;
    });
    svr.set_post_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { after_routing(req, res); });

    // The gateway in front of both services: the publishable key must come as "apikey".
    auto gateway = [this](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_header("apikey")) {
            // A missing key and a wrong key get different messages. Both end the request before
            // any service logic runs.
            send(res, {401, json{{"message", "No API key found in request"}}});
            return false;
        }
        if (req.get_header_value("apikey") != options_.anon_key) {
            send(res, {401, json{{"message", "Invalid API key"}}});
            return false;
        }
        return true;
    };

    svr.Post("/auth/v1/token", [this, gateway](const httplib::Request& req,
                                               httplib::Response& res) {
        if (!gateway(req, res)) return;
        // The limit comes before the grant is even read, as on the hosted service, whose
        // limiter sends no Retry-After: clients must cope without one.
        if (!take_token_request(req.remote_addr))
            return send(res,
                        auth_error(429, "over_request_rate_limit", "Request rate limit reached"));
        // The order matters: gateway, then the rate limit, then grant_type, then the body. An
        // unsupported grant_type is therefore reported even when the body is not valid JSON.
        const std::string grant_type = req.get_param_value("grant_type");
        auto grant = grants_.find(grant_type);
        if (grant == grants_.end())
            return send(res, auth_error(400, "unsupported_grant_type", "unsupported_grant_type"));
        // An empty body is read as {}, so the grant itself reports its missing fields. A body that
        // is not a JSON object is refused here.
        json body = req.body.empty() ? json::object() : json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object())
            return send(res, auth_error(400, "bad_json", "Could not parse request body as JSON"));
        send(res, grant->second(body));
    });

    // The caller of the user endpoints: the account and session of a live access token.
    struct Caller {
        // Set whenever the caller cannot be accepted. User and session fields may still be filled,
        // so handlers must check this first.
        std::optional<Reply> refusal;
        User user;
        std::string session_id;
    };
    auto caller = [this](const httplib::Request& req) {
        Caller c;
        const std::string auth = req.get_header_value("Authorization");
        // A header that is exactly "Bearer " with no token counts as missing.
        if (!starts_with(auth, "Bearer ") || auth.size() == 7) {
            c.refusal =
                auth_error(401, "no_authorization", "This endpoint requires a valid Bearer token");
            return c;
        }
        const std::string token = auth.substr(7);
        // The publishable key stands for the anon role, whose token names no user.
        if (token == options_.anon_key) {
            // The publishable key is not parsed as a JWT. It is refused as a token with no sub
            // claim.
            c.refusal = auth_error(403, "bad_jwt", "invalid claim: missing sub claim");
            return c;
        }
        json claims;
        switch (verify_jwt(token, store_.jwt_secret(), now_s(), &claims)) {
            case JwtCheck::expired:
                c.refusal = auth_error(403, "bad_jwt",
                                       "invalid JWT: unable to parse or verify signature, token "
                                       "has invalid claims: token is expired");
                return c;
            case JwtCheck::bad:
                c.refusal = auth_error(403, "bad_jwt",
                                       "invalid JWT: unable to parse or verify signature, token "
                                       "signature is invalid: signature is invalid");
                return c;
            case JwtCheck::ok:
                break;
        }
        const std::string sub = claims.value("sub", "");
        // The user is looked up only when sub is present. The checks below separate a missing sub
        // from an unknown user.
        const auto user = sub.empty() ? std::nullopt : store_.find_user_by_id(sub);
        if (sub.empty()) {
            c.refusal = auth_error(403, "bad_jwt", "invalid claim: missing sub claim");
        } else if (!user) {
            c.refusal =
                auth_error(403, "user_not_found", "User from sub claim in JWT does not exist");
        } else {
            c.user = *user;
            c.session_id = claims.value("session_id", "");
            // A valid signature is not enough: logout or refresh rotation can end the session, and
            // its tokens are then refused until they expire.
            if (!store_.session_alive(c.session_id))
                c.refusal = auth_error(403, "session_not_found",
                                       "Session from session_id claim in JWT does not exist");
        }
        return c;
    };

    svr.Get("/auth/v1/user",
            [this, gateway, caller](const httplib::Request& req, httplib::Response& res) {
                if (!gateway(req, res)) return;
                const Caller c = caller(req);
                if (c.refusal) return send(res, *c.refusal);
                send(res, {200, user_json(c.user)});
            });

    svr.Post("/auth/v1/logout",
             [this, gateway, caller](const httplib::Request& req, httplib::Response& res) {
                 if (!gateway(req, res)) return;
                 const Caller c = caller(req);
                 if (c.refusal) return send(res, *c.refusal);
                 const std::string scope = req.get_param_value("scope");
                 // With no scope parameter, every session of the user is ended. Any value other
                 // than local, others or global is a 400 error before anything changes.
                 LogoutScope which = LogoutScope::global;
                 if (scope == "local") {
                     which = LogoutScope::local;
                 } else if (scope == "others") {
                     which = LogoutScope::others;
                 } else if (!scope.empty() && scope != "global") {
                     return send(res, auth_error(400, "validation_failed",
                                                 "Unsupported logout scope \"" + scope + "\""));
                 }
                 store_.logout(c.user.id, c.session_id, which);
                 // Success carries no body, so write_body is never reached and only the 204 status
                 // is sent.
                 res.status = 204;
             });

    // The REST service: PostgREST over the one table the migration exposes.
    auto rest = [this, gateway](const httplib::Request& req, httplib::Response& res) {
        if (!gateway(req, res)) return;
        // The role comes first: the publishable key as bearer (or none) is anon.
        std::string owner;
        const std::string auth = req.get_header_value("Authorization");
        // A missing bearer, or the publishable key as bearer, leaves owner empty, so the caller is
        // anon. An expired or bad token is refused with PostgREST's codes rather than being
        // treated as anon.
        if (starts_with(auth, "Bearer ") && auth.substr(7) != options_.anon_key) {
            json claims;
            switch (verify_jwt(auth.substr(7), store_.jwt_secret(), now_s(), &claims)) {
                case JwtCheck::expired:
                    return send(res, rest_error(401, "PGRST303", "JWT expired"));
                case JwtCheck::bad:
                    return send(res, rest_error(401, "PGRST301", "JWSError JWSInvalidSignature"));
                case JwtCheck::ok:
                    // A verified token without sub also leaves owner empty, so it is treated as
                    // anon.
                    owner = claims.value("sub", "");
                    break;
            }
        }
        const bool anon = owner.empty();
        // The regex's one capture group, a single path segment after /rest/v1/.
        const std::string table = req.matches[1];
        if (table != "script_files")
            return send(res, rest_error(404, "PGRST205",
                                        "Could not find the table 'public." + table +
                                            "' in the schema cache"));
        // The table grants select alone, to the authenticated role.
        if (req.method != "GET" && req.method != "HEAD")
            return send(res, rest_error(anon ? 401 : 403, "42501",
                                        "permission denied for table script_files"));
        // Anon callers pass no rows. read_script_files still checks their query first and then
        // refuses them.
        send(res,
             read_script_files(req.params,
                               anon ? std::vector<ScriptRow>{} : store_.script_rows(owner), anon));
    };
    // [^/]+ matches a single segment, so deeper paths reach no REST handler and fall to the error
    // handler's 404.
    const char* const rest_path = R"(/rest/v1/([^/]+))";
    svr.Get(rest_path, rest);
    svr.Post(rest_path, rest);
    svr.Put(rest_path, rest);
    svr.Patch(rest_path, rest);
    svr.Delete(rest_path, rest);

    if (options_.admin) {
        svr.Post("/__admin/faults", [this](const httplib::Request& req, httplib::Response& res) {
            // An unparsable body is discarded and fails the array check. A single object is
            // wrapped so both shapes go through one loop.
            json body = json::parse(req.body, nullptr, false);
            if (body.is_object()) body = json::array({body});
            if (!body.is_array())
                return send(res, {400, json{{"message", "expected a fault object or array"}}});
            std::lock_guard<std::mutex> guard(state_->lock);
            for (const json& f : body) {
                // Elements that are not objects are skipped without error. The reply still counts
                // only the faults actually held.
                if (!f.is_object()) continue;
                Fault fault;
                // A fault with no path matches every non-admin request.
                fault.path = f.value("path", std::string("/"));
                fault.delay_ms = f.value("delay_ms", 0);
                fault.status = f.value("status", 0);
                fault.body = f.value("body", std::string());
                // "body_hex": raw bytes, for bodies JSON cannot carry (invalid UTF-8).
                const std::string hex_body = f.value("body_hex", std::string());
                // Pairs of hex digits are appended after any "body" text. An odd final digit is
                // ignored because the loop needs two characters.
                for (size_t i = 0; i + 1 < hex_body.size(); i += 2)
                    fault.body += static_cast<char>(std::stoi(hex_body.substr(i, 2), nullptr, 16));
                fault.content_type = f.value("content_type", std::string("application/json"));
                fault.redirect = f.value("redirect", std::string());
                fault.drop = f.value("drop", false);
                // "headers": {"Retry-After": "5", ...}, e.g. to stage a 429 or 503 with or without
                // one.
                if (f.contains("headers") && f["headers"].is_object())
                    for (const auto& [name, value] : f["headers"].items())
                        fault.headers.emplace_back(
                            name, value.is_string() ? value.get<std::string>() : value.dump());
                fault.times = f.value("times", -1);
                state_->faults.push_back(std::move(fault));
            }
            // The count covers every fault now held, including ones added by earlier calls.
            send(res, {200, json{{"faults", state_->faults.size()}}});
        });
        svr.Delete("/__admin/faults", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> guard(state_->lock);
            state_->faults.clear();
            send(res, {200, json::object()});
        });
        svr.Get("/__admin/requests", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> guard(state_->lock);
            send(res, {200, state_->requests});
        });
        svr.Delete("/__admin/requests", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> guard(state_->lock);
            state_->requests = json::array();
            // Bumping the generation makes in-flight requests skip writing their status into the
            // fresh log.
            ++state_->requests_generation;
            send(res, {200, json::object()});
        });
        // Counters since the start (or the last DELETE), for runs too long to pull the log.
        svr.Get("/__admin/stats", [this](const httplib::Request&, httplib::Response& res) {
            send(res, {200, json{{"token_requests", state_->token_requests.load()},
                                 {"rest_requests", state_->rest_requests.load()},
                                 {"rest_bytes", state_->rest_bytes.load()},
                                 {"token_429", state_->token_429.load()}}});
        });
        svr.Delete("/__admin/stats", [this](const httplib::Request&, httplib::Response& res) {
            // Each counter is reset on its own, without the lock, so a request finishing at the
            // same moment may still land in the new totals.
            state_->token_requests = 0;
            state_->rest_requests = 0;
            state_->rest_bytes = 0;
            state_->token_429 = 0;
            send(res, {200, json::object()});
        });
        // Accounts and rows without a restart: {"email", "password"} and
        // {"email", "rows": [{"path", "content"}, ...]}.
        svr.Post("/__admin/users", [this](const httplib::Request& req, httplib::Response& res) {
            const json body = json::parse(req.body, nullptr, false);
            if (!body.is_object()) return send(res, {400, json{{"message", "expected an object"}}});
            const std::string id =
                store_.upsert_user(string_field(body, "email"), string_field(body, "password"));
            send(res, {200, json{{"id", id}}});
        });
        svr.Post("/__admin/scripts", [this](const httplib::Request& req, httplib::Response& res) {
            const json body = json::parse(req.body, nullptr, false);
            if (!body.is_object() || !body.contains("rows") || !body["rows"].is_array())
                return send(res, {400, json{{"message", "expected {email, rows}"}}});
            // Rows can be added only for an existing account. The email is read through
            // string_field, so a missing email fails the lookup.
            const auto user = store_.find_user_by_email(string_field(body, "email"));
            if (!user) return send(res, {404, json{{"message", "no such user"}}});
            // Each row is upserted separately. Missing path or content arrive as empty strings.
            for (const json& row : body["rows"])
                store_.upsert_script(user->id, string_field(row, "path"),
                                     string_field(row, "content"));
            send(res, {200, json{{"rows", body["rows"].size()}}});
        });
    }

    svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // Replaces only cpp-httplib's bare 404s. A 404 a handler already filled, such as the
        // unknown-table error, keeps its own body.
        if (res.status == 404 && res.body.empty() && !res.content_provider_)
            send(res, {404, json{{"message", "no Route matched with those values"}}});
    });
}

int Server::bind(int port) {
    // Binds to loopback only. Port 0 lets the system choose and returns the chosen port; a failed
    // fixed bind returns -1.
    if (port == 0) return http_->bind_to_any_port("127.0.0.1");
    return http_->bind_to_port("127.0.0.1", port) ? port : -1;
}

bool Server::serve() {
    // Blocks this thread, serving requests until stop() is called from another thread.
    return http_->listen_after_bind();
}

void Server::stop() {
    http_->stop();
}

}  // namespace devserver
