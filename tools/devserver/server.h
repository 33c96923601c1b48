#pragma once
// The HTTP side of the devserver: the gateway's key check, the token grants, the script table
// and (with --admin) the fault switches and request log that tests drive.

#include <functional>
#include <map>
#include <memory>
#include <string>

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
    bool admin = false;  // enables /__admin/*: fault switches and the request log, for tests only
};

// A JSON reply: status and body.
struct Reply {
    int status = 200;
    nlohmann::json body;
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

    Store& store_;
    Options options_;
    std::unique_ptr<httplib::Server> http_;
    std::map<std::string, GrantHandler> grants_;
    std::unique_ptr<State> state_;
};

// {"code": status, "error_code": code, "msg": msg}, the auth service's error shape.
Reply auth_error(int status, const std::string& error_code, const std::string& msg);

}  // namespace devserver
