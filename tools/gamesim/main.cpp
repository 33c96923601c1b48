// mirelune_gamesim: the game client's control service on 127.0.0.1 (port 5055 by default).
//
//   GET /health, GET /state   answer with the bearer token only (401 otherwise)
//   POST /admin/config        change the switches at run time (JSON body, same token)
//   GET  /admin/stats         {"health": n, "state": m}: requests answered so far
//
// Once it holds its port it writes a fresh token where the game client keeps it
// (~/.runelite/osrs-control-token.txt, or --token-file), owner-only, and prints
// "gamesim listening on 127.0.0.1:<port>" once it accepts connections.
//
// Switches (command line; the admin body uses the names in brackets):
//   --port N            0 picks a free port
//   --token TEXT        the token to require instead of a random one
//   --token-file PATH   where to write it; --no-token-file writes none
//   --logged-in         a game account is logged in             [loggedIn: true/false]
//   --game-state TEXT   the gameState text; --no-game-state omits the key  [gameState: text/null]
//   --status N          answer /health and /state with this status    [status]
//   --delay-ms N        wait this long before answering                [delayMs]
//   --reply KIND        normal | empty | array | number | invalid | not-utf8 | deep   [reply]
//                       (deep: a gameState nested 100000 arrays deep)
#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "../own_port.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Switches {
    bool logged_in = false;
    std::optional<std::string> game_state = std::string("LOGIN_SCREEN");
    int status = 200;
    int delay_ms = 0;
    std::string reply = "normal";
};

std::mutex g_mu;
Switches g_switches;
std::atomic<long> g_health{0}, g_state{0};

bool valid_reply(const std::string& kind) {
    return kind == "normal" || kind == "empty" || kind == "array" || kind == "number" ||
           kind == "invalid" || kind == "not-utf8" || kind == "deep";
}

std::string random_token() {
    std::random_device rd;
    std::uniform_int_distribution<int> hex(0, 15);
    std::string t;
    for (int i = 0; i < 32; ++i) t += "0123456789abcdef"[hex(rd)];
    return t;
}

fs::path default_token_file() {
#ifdef _WIN32
    const char* home = std::getenv("USERPROFILE");
#else
    const char* home = std::getenv("HOME");
#endif
    return fs::path(home && *home ? home : ".") / ".runelite" / "osrs-control-token.txt";
}

bool write_token(const fs::path& file, const std::string& token) {
    std::error_code ec;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    // Owner-only from its creation: no moment in which others could read the token. A file
    // already there keeps its inode, so it is narrowed before the token goes in.
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    const std::string text = token + "\n";
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ::close(fd) == 0 && ok;
    return ok;
}

// Answers a control request the way the switches say.
void answer(const httplib::Request& req, httplib::Response& res, const std::string& token,
            bool is_state) {
    const Switches s = [] {
        std::lock_guard<std::mutex> lock(g_mu);
        return g_switches;
    }();
    if (s.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s.delay_ms));
    if (req.get_header_value("Authorization") != "Bearer " + token) {
        res.status = 401;
        res.set_content(R"({"error":"unauthorized"})", "application/json");
        return;
    }
    (is_state ? g_state : g_health)++;
    res.status = s.status;
    if (s.status < 200 || s.status >= 300) {
        res.set_content(R"({"error":"unavailable"})", "application/json");
        return;
    }
    if (s.reply == "empty") return res.set_content("{}", "application/json");
    if (s.reply == "array") return res.set_content(R"([{"loggedIn":true}])", "application/json");
    if (s.reply == "number") return res.set_content("42", "application/json");
    if (s.reply == "invalid") return res.set_content(R"({"loggedIn": tru)", "application/json");
    if (s.reply == "not-utf8")
        return res.set_content(std::string("{\"gameState\":\"\xff\xfe\"}"), "application/json");
    if (s.reply == "deep") {
        constexpr size_t depth = 100000;
        return res.set_content(
            "{\"gameState\":" + std::string(depth, '[') + std::string(depth, ']') + "}",
            "application/json");
    }
    json body = {{"loggedIn", s.logged_in}};
    if (s.game_state) body["gameState"] = *s.game_state;
    if (is_state) {
        body["world"] = 301;
        body["player"] = s.logged_in ? json{{"name", "Mirelune"}, {"hp", 99}} : json(nullptr);
    }
    res.set_content(body.dump(), "application/json");
}

int usage() {
    std::cerr
        << "usage: mirelune_gamesim [--port N] [--token TEXT] [--token-file PATH | "
           "--no-token-file]\n"
           "       [--logged-in] [--game-state TEXT | --no-game-state] [--status N]\n"
           "       [--delay-ms N] [--reply normal|empty|array|number|invalid|not-utf8|deep]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 5055;
    std::string token = random_token();
    std::optional<fs::path> token_file = default_token_file();
    Switches s;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument(a);
                return argv[++i];
            };
            if (a == "--port")
                port = std::stoi(value());
            else if (a == "--token")
                token = value();
            else if (a == "--token-file")
                token_file = fs::path(value());
            else if (a == "--no-token-file")
                token_file.reset();
            else if (a == "--logged-in")
                s.logged_in = true;
            else if (a == "--game-state")
                s.game_state = value();
            else if (a == "--no-game-state")
                s.game_state.reset();
            else if (a == "--status")
                s.status = std::stoi(value());
            else if (a == "--delay-ms")
                s.delay_ms = std::stoi(value());
            else if (a == "--reply") {
                s.reply = value();
                if (!valid_reply(s.reply)) return usage();
            } else
                return usage();
        }
    } catch (const std::exception&) {
        return usage();
    }
    g_switches = s;

    httplib::Server server;
    mirelune_tools::own_the_port(server);
    server.Get("/health", [&](const httplib::Request& req, httplib::Response& res) {
        answer(req, res, token, false);
    });
    server.Get("/state", [&](const httplib::Request& req, httplib::Response& res) {
        answer(req, res, token, true);
    });
    server.Post("/admin/config", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") != "Bearer " + token) {
            res.status = 401;
            return;
        }
        const json body = json::parse(req.body, nullptr, false);
        if (!body.is_object()) {
            res.status = 400;
            return;
        }
        std::lock_guard<std::mutex> lock(g_mu);
        Switches next = g_switches;
        try {
            if (body.contains("loggedIn")) next.logged_in = body["loggedIn"].get<bool>();
            if (body.contains("gameState")) {
                if (body["gameState"].is_null())
                    next.game_state.reset();
                else
                    next.game_state = body["gameState"].get<std::string>();
            }
            if (body.contains("status")) next.status = body["status"].get<int>();
            if (body.contains("delayMs")) next.delay_ms = body["delayMs"].get<int>();
            if (body.contains("reply")) next.reply = body["reply"].get<std::string>();
        } catch (const json::exception&) {
            res.status = 400;
            return;
        }
        if (!valid_reply(next.reply)) {
            res.status = 400;
            return;
        }
        g_switches = next;
        res.set_content(R"({"ok":true})", "application/json");
    });
    server.Get("/admin/stats", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") != "Bearer " + token) {
            res.status = 401;
            return;
        }
        res.set_content(json{{"health", g_health.load()}, {"state", g_state.load()}}.dump(),
                        "application/json");
    });

    int bound = port;
    if (port == 0) {
        bound = server.bind_to_any_port("127.0.0.1");
        if (bound < 0) {
            std::cerr << "gamesim: cannot listen on 127.0.0.1\n";
            return 1;
        }
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        std::cerr << "gamesim: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    // Only once the port is ours: a second instance that cannot bind must leave the token of the
    // one already serving in place, or that one would turn the launcher away.
    if (token_file && !write_token(*token_file, token)) {
        std::cerr << "gamesim: cannot write the token file " << token_file->string() << "\n";
        return 1;
    }
    std::cout << "gamesim listening on 127.0.0.1:" << bound << std::endl;
    server.listen_after_bind();
    return 0;
}
