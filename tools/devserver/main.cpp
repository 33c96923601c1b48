// mirelune_devserver: the local account server for development and tests.
//
//   mirelune_devserver [serve] [--port 54321] [--db FILE] [--demo-password P] [--anon-key K]
//                      [--scripts-dir DIR] [--jwt-ttl SECONDS] [--reuse-interval SECONDS]
//                      [--no-parent-rule] [--token-rate N] [--token-window SECONDS]
//                      [--token-burst N] [--admin] [--auto-consent EMAIL] [--oauth-ttl SECONDS]
//   mirelune_devserver add-user   --db FILE --email E --password P   (P "-": read a line from
//   stdin) mirelune_devserver add-script --db FILE --email E --path P (--file F | --content TEXT)
//
// `serve` prints "mirelune_devserver listening on http://127.0.0.1:<port>" once it accepts
// connections (--port 0 picks a free port). It answers as the hosted service does where a client
// can tell: the token endpoint's limit per client address (--token-rate requests per
// --token-window seconds, a bucket of --token-burst; by default 150 per 300 s, bucket 30; rate 0
// for none), refresh-token rotation (a rotated token is good for --reuse-interval seconds, 10 by
// default, and the live token's parent is always good unless --no-parent-rule), GET
// /auth/v1/user and POST /auth/v1/logout, PostgREST's filters, computed column content_sha256
// and errors on /rest/v1, and gzip for clients that ask. --admin enables /__admin/* (fault
// switches, request log, counters, accounts and rows over HTTP); only tests pass it.
// --auto-consent makes the browser sign-in (oauth.h) consent at once for that account.
// add-script stores any path it is given: old rows of a deployment need not follow today's rule.

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "oauth.h"
#include "server.h"
#include "store.h"

#ifndef MIRELUNE_DEVSERVER_ANON_KEY
#define MIRELUNE_DEVSERVER_ANON_KEY ""
#endif
#ifndef MIRELUNE_DEMO_SCRIPTS_DIR
#define MIRELUNE_DEMO_SCRIPTS_DIR ""
#endif

namespace fs = std::filesystem;

namespace {

const char* const kDemoEmail = "demo@mirelune.test";
std::atomic<bool> g_stop{false};

void on_signal(int) {
    g_stop = true;
}

struct Args {
    std::string command = "serve";
    std::map<std::string, std::string> values;
    bool admin = false;
    bool no_parent_rule = false;
    bool help = false;
};

const char* const kUsage =
    "usage: mirelune_devserver [serve] [--port N] [--db FILE] [--demo-password P] [--anon-key K]\n"
    "                          [--scripts-dir DIR] [--jwt-ttl S] [--reuse-interval S] "
    "[--no-parent-rule]\n"
    "                          [--token-rate N] [--token-window S] [--token-burst N] [--admin]\n"
    "                          [--auto-consent EMAIL] [--oauth-ttl S]\n"
    "       mirelune_devserver add-user --db FILE --email E --password P\n"
    "       mirelune_devserver add-script --db FILE --email E --path P (--file F | --content "
    "TEXT)\n"
    "       mirelune_devserver --help\n"
    "\n"
    "  --reuse-interval S  a rotated refresh token still gets the live one for S seconds (10)\n"
    "  --no-parent-rule    the live token's parent gets it only within the reuse interval\n"
    "  --token-rate N      POST /auth/v1/token: N requests per window per address (150; 0: no "
    "limit)\n"
    "  --token-window S    the window of --token-rate, in seconds (300)\n"
    "  --token-burst N     the bucket: requests allowed at once (30)\n"
    "  --admin             /__admin/faults, requests, stats, users, scripts (tests only)\n";

int usage(const std::string& problem) {
    std::cerr << "mirelune_devserver: " << problem << "\n" << kUsage;
    return 2;
}

bool parse(int argc, char** argv, Args& args, std::string& problem) {
    int i = 1;
    if (i < argc && argv[i][0] != '-') args.command = argv[i++];
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--admin") {
            args.admin = true;
        } else if (arg == "--no-parent-rule") {
            args.no_parent_rule = true;
        } else if (arg == "--help" || arg == "-h") {
            args.help = true;
        } else if (arg.rfind("--", 0) == 0 && i + 1 < argc) {
            args.values[arg.substr(2)] = argv[++i];
        } else {
            problem = "unexpected argument " + arg;
            return false;
        }
    }
    return true;
}

std::string value(const Args& args, const std::string& key, const std::string& fallback = "") {
    auto it = args.values.find(key);
    return it == args.values.end() ? fallback : it->second;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The demo account and its twelve scripts, refreshed at every start.
void seed_demo(devserver::Store& store, const std::string& password, const fs::path& scripts_dir) {
    const std::string id = store.upsert_user(kDemoEmail, password);
    std::error_code ec;
    if (scripts_dir.empty() || !fs::is_directory(scripts_dir, ec)) return;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(scripts_dir))
        if (entry.is_regular_file() && entry.path().extension() == ".py")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files)
        store.upsert_script(id, "bots/" + file.filename().string(), read_file(file));
}

int serve(const Args& args) {
    devserver::Options options;
    options.anon_key = value(args, "anon-key", MIRELUNE_DEVSERVER_ANON_KEY);
    if (options.anon_key.empty()) return usage("no publishable key: pass --anon-key");
    options.admin = args.admin;
    options.access_token_ttl_s = std::stoi(value(args, "jwt-ttl", "3600"));
    options.reuse_interval_s = std::stod(value(args, "reuse-interval", "10"));
    options.parent_rule = !args.no_parent_rule;
    options.token_rate = std::stod(value(args, "token-rate", "150"));
    options.token_window_s = std::stod(value(args, "token-window", "300"));
    options.token_burst = std::stod(value(args, "token-burst", "30"));
    if (options.token_rate < 0 ||
        (options.token_rate > 0 && (options.token_window_s <= 0 || options.token_burst < 1)))
        return usage(
            "--token-rate needs a positive --token-window and a --token-burst of at least 1");
    const int port = std::stoi(value(args, "port", "54321"));

    devserver::Store store(value(args, "db", "mirelune_devserver.db"));
    seed_demo(store, value(args, "demo-password", "demo-password"),
              value(args, "scripts-dir", MIRELUNE_DEMO_SCRIPTS_DIR));

    devserver::Server server(store, options);
    devserver::OAuthOptions oauth_options;
    oauth_options.auto_consent_email = value(args, "auto-consent");
    oauth_options.ttl = std::chrono::seconds(std::stoi(value(args, "oauth-ttl", "300")));
    devserver::OAuth oauth(server, oauth_options);
    oauth.install(options.admin);
    const int bound = server.bind(port);
    if (bound <= 0) {
        std::cerr << "mirelune_devserver: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::thread watcher([&server] {
        while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        server.stop();
    });
    std::cout << "mirelune_devserver listening on http://127.0.0.1:" << bound << std::endl;
    const bool ok = server.serve();
    g_stop = true;
    watcher.join();
    return ok ? 0 : 1;
}

int add_user(const Args& args) {
    std::string email = value(args, "email"), password = value(args, "password");
    if (password == "-") std::getline(std::cin, password);
    if (email.empty() || password.empty() || !args.values.count("db"))
        return usage("add-user needs --db, --email and --password");
    devserver::Store store(value(args, "db"));
    std::cout << store.upsert_user(email, password) << std::endl;
    return 0;
}

int add_script(const Args& args) {
    const std::string email = value(args, "email"), path = value(args, "path");
    if (email.empty() || path.empty() || !args.values.count("db") ||
        (!args.values.count("file") && !args.values.count("content")))
        return usage("add-script needs --db, --email, --path and --file or --content");
    devserver::Store store(value(args, "db"));
    const auto user = store.find_user_by_email(email);
    if (!user) {
        std::cerr << "mirelune_devserver: no account " << email << "\n";
        return 1;
    }
    store.upsert_script(
        user->id, path,
        args.values.count("file") ? read_file(value(args, "file")) : value(args, "content"));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    std::string problem;
    const bool parsed = parse(argc, argv, args, problem);
    // Asked for, the usage is the whole answer.
    if (args.help) {
        std::cout << kUsage;
        return 0;
    }
    if (!parsed) return usage(problem);
    try {
        if (args.command == "serve") return serve(args);
        if (args.command == "add-user") return add_user(args);
        if (args.command == "add-script") return add_script(args);
        return usage("unknown command " + args.command);
    } catch (const std::exception& e) {
        std::cerr << "mirelune_devserver: " << e.what() << "\n";
        return 1;
    }
}
