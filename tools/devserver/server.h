#pragma once
// The HTTP side of the devserver: the gateway's key check, the token grants with the token
// endpoint's rate limit, the user and logout endpoints, the script table (rest.h), gzip for
// clients that ask, and (with --admin) the fault switches, request log and counters that tests
// drive.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "store.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace devserver {

struct Options {
    std::string anon_key;
    int access_token_ttl_s = 3600;
    double reuse_interval_s = 10.0;
    bool parent_rule = true;  // the immediate parent of the live refresh token gets the live one
    // POST /auth/v1/token per client address: a bucket of token_burst requests refilled at
    // token_rate per token_window_s seconds (the hosted service's 150 per 5 min, bucket 30).
    // token_rate 0: no limit.
    double token_rate = 150;
    double token_window_s = 300;
    double token_burst = 30;
    bool admin = false;  // enables /__admin/*: fault switches and the request log, for tests only
};

// A reply: status and JSON body, or `raw` JSON text when the key order matters; extra headers.
struct Reply {
    Reply() = default;
    Reply(int status_, nlohmann::json body_) : status(status_), body(std::move(body_)) {}
    int status = 200;
    nlohmann::json body;
    std::string raw;
    std::vector<std::pair<std::string, std::string>> headers;
};

class Server {
  public:
    Server(Store& store, Options options);
    ~Server();

    // Binds 127.0.0.1:port (0: any free port) and returns the port, or -1.
    int bind(int port);
    // Serves until stop(); returns false when serving failed.
    bool serve();
    void stop();

    // A grant of POST /auth/v1/token?grant_type=<name>: takes the parsed body, gives the reply.
    // "password" and "refresh_token" are built in; further grants (the PKCE code exchange)
    // register here.
    using GrantHandler = std::function<Reply(const nlohmann::json& body)>;
    void add_grant(const std::string& grant_type, GrantHandler handler);

    // The success reply of every grant, for a user and the refresh token to hand out.
    Reply token_reply(const Grant& grant) const;

    Store& store() { return store_; }
    httplib::Server& http() { return *http_; }

  private:
    struct Fault;
    struct State;
    void routes();
    bool apply_fault(const httplib::Request& req, httplib::Response& res);
    bool take_token_request(const std::string& address);  // false: over the rate limit
    void after_routing(const httplib::Request& req, httplib::Response& res);

    Store& store_;
    Options options_;
    std::unique_ptr<httplib::Server> http_;
    std::map<std::string, GrantHandler> grants_;
    std::unique_ptr<State> state_;
};

// Writes the reply into `res`: gzip-compressed when the request being answered asked for gzip,
// otherwise as it is (never another encoding), and counted for /__admin/stats.
void send_reply(httplib::Response& res, const Reply& reply,
                const char* content_type = "application/json");

// {"code": status, "error_code": code, "msg": msg}, the auth service's error shape.
Reply auth_error(int status, const std::string& error_code, const std::string& msg);

}  // namespace devserver
