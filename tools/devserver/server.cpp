#include "server.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "../own_port.h"
#include "crypto.h"

using nlohmann::json;

namespace devserver {

namespace {

long long now_s() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double now_precise() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

void send(httplib::Response& res, const Reply& reply) {
    res.status = reply.status;
    res.set_content(reply.body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

// PostgREST's error shape.
Reply rest_error(int status, const std::string& code, const std::string& message) {
    return {status, json{{"code", code}, {"details", nullptr}, {"hint", nullptr}, {"message", message}}};
}

std::string string_field(const json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Reply auth_error(int status, const std::string& error_code, const std::string& msg) {
    return {status, json{{"code", status}, {"error_code", error_code}, {"msg", msg}}};
}

// One fault switch: requests whose path starts with `path` get it, `times` times (-1: always).
struct Server::Fault {
    std::string path;
    int delay_ms = 0;
    int status = 0;            // with body/content_type: the reply instead of the real one
    std::string body;          // "body" text, or "body_hex" bytes
    std::string content_type = "application/json";
    std::string redirect;      // Location of a redirect (status default 302)
    bool drop = false;         // send the status line and headers, then cut the connection
    int times = -1;
};

struct Server::State {
    std::mutex lock;
    std::vector<Fault> faults;
    json requests = json::array();
};

Server::Server(Store& store, Options options)
    : store_(store), options_(std::move(options)), http_(std::make_unique<httplib::Server>()),
      state_(std::make_unique<State>()) {
    mirelune_tools::own_the_port(*http_);
    add_grant("password", [this](const json& body) {
        const std::string email = string_field(body, "email");
        const std::string password = string_field(body, "password");
        if (email.empty() || password.empty())
            return auth_error(400, "validation_failed", "missing email or phone");
        const auto user = store_.find_user_by_email(email);
        bool good = false;
        try {
            good = user && verify_password(password, user->password_hash);
        } catch (const std::exception&) {
            good = false;
        }
        if (!good) return auth_error(400, "invalid_credentials", "Invalid login credentials");
        return token_reply(store_.start_session(*user));
    });
    add_grant("refresh_token", [this](const json& body) {
        const std::string token = string_field(body, "refresh_token");
        if (token.empty()) return auth_error(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
        const RefreshOutcome out = store_.rotate(token, now_precise(), options_.reuse_interval_s);
        switch (out.status) {
            case RefreshStatus::ok: return token_reply(out.grant);
            case RefreshStatus::already_used:
                return auth_error(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
            case RefreshStatus::not_found: break;
        }
        return auth_error(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    });
    routes();
}

Server::~Server() = default;

void Server::add_grant(const std::string& grant_type, GrantHandler handler) { grants_[grant_type] = std::move(handler); }

Reply Server::token_reply(const Grant& grant) const {
    const long long now = now_s();
    const long long exp = now + options_.access_token_ttl_s;
    const json claims = {{"iss", "mirelune-devserver/auth/v1"}, {"sub", grant.user.id}, {"aud", "authenticated"},
                         {"exp", exp}, {"iat", now}, {"email", grant.user.email}, {"role", "authenticated"},
                         {"aal", "aal1"}, {"session_id", grant.session_id}, {"is_anonymous", false}};
    json user = {{"id", grant.user.id},
                 {"aud", "authenticated"},
                 {"role", "authenticated"},
                 {"email", grant.user.email},
                 {"email_confirmed_at", grant.user.created_at},
                 {"app_metadata", {{"provider", "email"}, {"providers", json::array({"email"})}}},
                 {"user_metadata", json::object()},
                 {"created_at", grant.user.created_at},
                 {"updated_at", grant.user.created_at},
                 {"is_anonymous", false}};
    return {200, json{{"access_token", sign_jwt(claims, store_.jwt_secret())},
                      {"token_type", "bearer"},
                      {"expires_in", options_.access_token_ttl_s},
                      {"expires_at", exp},
                      {"refresh_token", grant.refresh_token},
                      {"user", std::move(user)}}};
}

bool Server::apply_fault(const httplib::Request& req, httplib::Response& res) {
    Fault fault;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        auto it = std::find_if(state_->faults.begin(), state_->faults.end(),
                               [&](const Fault& f) { return starts_with(req.path, f.path) && f.times != 0; });
        if (it == state_->faults.end()) return false;
        fault = *it;
        if (it->times > 0) --it->times;
    }
    if (fault.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delay_ms));
    if (fault.drop) {
        res.status = 200;
        res.set_content_provider(
            4096, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
        return true;
    }
    if (!fault.redirect.empty()) {
        res.status = fault.status ? fault.status : 302;
        res.set_header("Location", fault.redirect);
        return true;
    }
    if (fault.status) {
        res.status = fault.status;
        if (!fault.body.empty()) res.set_content(fault.body, fault.content_type.c_str());
        return true;
    }
    return false;  // a delay alone: the real handler answers afterwards
}

void Server::routes() {
    auto& svr = *http_;
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (starts_with(req.path, "/__admin")) return httplib::Server::HandlerResponse::Unhandled;
        if (options_.admin) {
            json headers = json::object();
            for (const auto& [name, value] : req.headers) headers[name] = value;
            json query = json::object();  // first value of each query parameter
            for (const auto& [name, value] : req.params)
                if (!query.contains(name)) query[name] = value;
            std::lock_guard<std::mutex> guard(state_->lock);
            state_->requests.push_back({{"method", req.method}, {"path", req.path}, {"query", query}, {"headers", headers}});
        }
        return apply_fault(req, res) ? httplib::Server::HandlerResponse::Handled
                                     : httplib::Server::HandlerResponse::Unhandled;
    });

    // The gateway in front of both services: the publishable key must come as "apikey".
    auto gateway = [this](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_header("apikey")) {
            send(res, {401, json{{"message", "No API key found in request"}}});
            return false;
        }
        if (req.get_header_value("apikey") != options_.anon_key) {
            send(res, {401, json{{"message", "Invalid API key"}}});
            return false;
        }
        return true;
    };

    svr.Post("/auth/v1/token", [this, gateway](const httplib::Request& req, httplib::Response& res) {
        if (!gateway(req, res)) return;
        const std::string grant_type = req.get_param_value("grant_type");
        auto grant = grants_.find(grant_type);
        if (grant == grants_.end()) return send(res, auth_error(400, "unsupported_grant_type", "unsupported_grant_type"));
        json body = req.body.empty() ? json::object() : json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object())
            return send(res, auth_error(400, "bad_json", "Could not parse request body as JSON"));
        send(res, grant->second(body));
    });

    svr.Get("/rest/v1/script_files", [this, gateway](const httplib::Request& req, httplib::Response& res) {
        if (!gateway(req, res)) return;
        std::vector<std::string> columns;
        const std::string select = req.has_param("select") ? req.get_param_value("select") : "*";
        for (size_t start = 0;;) {
            const size_t comma = select.find(',', start);
            const std::string col = select.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (col == "*") {
                columns.insert(columns.end(), {"owner", "path", "content"});
            } else if (col == "owner" || col == "path" || col == "content") {
                columns.push_back(col);
            } else {
                return send(res, rest_error(400, "42703", "column script_files." + col + " does not exist"));
            }
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        // The anon role (the publishable key as bearer, or none) sees no rows.
        std::string owner;
        const std::string auth = req.get_header_value("Authorization");
        if (starts_with(auth, "Bearer ") && auth.substr(7) != options_.anon_key) {
            json claims;
            switch (verify_jwt(auth.substr(7), store_.jwt_secret(), now_s(), &claims)) {
                case JwtCheck::expired: return send(res, rest_error(401, "PGRST303", "JWT expired"));
                case JwtCheck::bad: return send(res, rest_error(401, "PGRST301", "JWSError JWSInvalidSignature"));
                case JwtCheck::ok: owner = claims.value("sub", ""); break;
            }
        }
        json rows = json::array();
        if (!owner.empty()) {
            for (auto& [path, content] : store_.scripts_of(owner)) {
                json row = json::object();
                for (const std::string& col : columns) {
                    if (col == "owner") row["owner"] = owner;
                    if (col == "path") row["path"] = path;
                    if (col == "content") row["content"] = std::move(content);
                }
                rows.push_back(std::move(row));
            }
        }
        send(res, {200, rows});
    });

    if (options_.admin) {
        svr.Post("/__admin/faults", [this](const httplib::Request& req, httplib::Response& res) {
            json body = json::parse(req.body, nullptr, false);
            if (body.is_object()) body = json::array({body});
            if (!body.is_array()) return send(res, {400, json{{"message", "expected a fault object or array"}}});
            std::lock_guard<std::mutex> guard(state_->lock);
            for (const json& f : body) {
                if (!f.is_object()) continue;
                Fault fault;
                fault.path = f.value("path", std::string("/"));
                fault.delay_ms = f.value("delay_ms", 0);
                fault.status = f.value("status", 0);
                fault.body = f.value("body", std::string());
                // "body_hex": raw bytes, for bodies JSON cannot carry (invalid UTF-8).
                const std::string hex_body = f.value("body_hex", std::string());
                for (size_t i = 0; i + 1 < hex_body.size(); i += 2)
                    fault.body += static_cast<char>(std::stoi(hex_body.substr(i, 2), nullptr, 16));
                fault.content_type = f.value("content_type", std::string("application/json"));
                fault.redirect = f.value("redirect", std::string());
                fault.drop = f.value("drop", false);
                fault.times = f.value("times", -1);
                state_->faults.push_back(std::move(fault));
            }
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
            send(res, {200, json::object()});
        });
        // Accounts and rows without a restart: {"email", "password"} and
        // {"email", "rows": [{"path", "content"}, ...]}.
        svr.Post("/__admin/users", [this](const httplib::Request& req, httplib::Response& res) {
            const json body = json::parse(req.body, nullptr, false);
            if (!body.is_object()) return send(res, {400, json{{"message", "expected an object"}}});
            const std::string id = store_.upsert_user(string_field(body, "email"), string_field(body, "password"));
            send(res, {200, json{{"id", id}}});
        });
        svr.Post("/__admin/scripts", [this](const httplib::Request& req, httplib::Response& res) {
            const json body = json::parse(req.body, nullptr, false);
            if (!body.is_object() || !body.contains("rows") || !body["rows"].is_array())
                return send(res, {400, json{{"message", "expected {email, rows}"}}});
            const auto user = store_.find_user_by_email(string_field(body, "email"));
            if (!user) return send(res, {404, json{{"message", "no such user"}}});
            for (const json& row : body["rows"]) store_.upsert_script(user->id, string_field(row, "path"), string_field(row, "content"));
            send(res, {200, json{{"rows", body["rows"].size()}}});
        });
    }

    svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.status == 404 && res.body.empty()) send(res, {404, json{{"message", "no Route matched with those values"}}});
    });
}

int Server::bind(int port) {
    if (port == 0) return http_->bind_to_any_port("127.0.0.1");
    return http_->bind_to_port("127.0.0.1", port) ? port : -1;
}

bool Server::serve() { return http_->listen_after_bind(); }

void Server::stop() { http_->stop(); }

}  // namespace devserver
