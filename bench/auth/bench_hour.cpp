// What one signed-in launcher asks of the account server in an hour: the real tick
// (mirelune_auth::SessionUpkeep, as the window runs it every 20 s) on an injected clock, so the
// hour passes in seconds, against the devserver with the hosted service's 3600 s tokens. The
// anchor, measured in the same run against a server of its own, is the old cadence: a refresh
// and the whole table at every tick. Prints per launcher-hour the token requests, REST requests
// and REST bytes received (as sent, compressed where asked) for (a) an unchanged account of 12
// scripts of 5 KB and (b) one row changed every 10 minutes, and how many launchers one address
// can run under the hosted token limit (150 per 5 min).
//
//   bench_auth_hour
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include <httplib.h>

#include "devserver_process.h"
#include "mirelune_auth/auth.h"

namespace {

constexpr int kTicks = 180;  // 20 s each: one hour
constexpr double kTokensPerHourPerAddress = 150.0 * 3600 / 300;

std::string script_body(int n, int version) {
    std::string body = "# script " + std::to_string(n) + " v" + std::to_string(version) + "\n";
    while (body.size() < 5 * 1024 - 40)
        body += "print('step " + std::to_string(body.size()) + " of " + std::to_string(n) + "')\n";
    return body;
}

nlohmann::json rows_of(int version_of_first) {
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < 12; ++i)
        rows.push_back({{"path", "bots/bench_" + std::to_string(i) + ".py"},
                        {"content", script_body(i, i == 0 ? version_of_first : 0)}});
    return rows;
}

struct Hour {
    double tokens = 0, rests = 0, bytes = 0;
};

struct Account {
    mirelune_test::TempDir tmp;
    mirelune_test::DevServerProcess server;
    mirelune_auth::Context ctx;
    mirelune_auth::Session session;

    explicit Account(std::vector<std::string> args)
        : server(mirelune_test::DevServerOptions{true, "", "", {}, std::move(args)}) {
        server.add_user("bench@mirelune.test", "bench-password");
        server.add_scripts("bench@mirelune.test", rows_of(0));
        ctx.config = {server.url(), server.anon_key(), ""};
        ctx.settings_dir_override = tmp.path() / "settings";
        const auto login = mirelune_auth::login("bench@mirelune.test", "bench-password", ctx);
        if (!login.ok) throw std::runtime_error("sign-in failed: " + login.error);
        session = *login.session;
    }
    void reset_counts() const { server.admin("DELETE", "/__admin/stats"); }
    Hour counts() const {
        const nlohmann::json s = server.stats();
        return {s.value("token_requests", 0.0), s.value("rest_requests", 0.0),
                s.value("rest_bytes", 0.0)};
    }
    void change_row(int version) const {
        server.add_scripts("bench@mirelune.test", nlohmann::json::array({rows_of(version)[0]}));
    }
};

// The real tick over one simulated hour, its cache warm (the sign-in's first download is the
// sign-in's, not the hour's).
Hour ticks(bool change_every_10_min) {
    Account a({"--jwt-ttl", "3600"});
    std::int64_t now = mirelune_auth::unix_now();
    mirelune_auth::SessionUpkeep upkeep(a.ctx, [&] { return now; });
    mirelune_auth::Session held = upkeep.tick(a.session).session;
    a.reset_counts();
    for (int i = 0; i < kTicks; ++i, now += 20) {
        if (change_every_10_min && i > 0 && i % 30 == 0) a.change_row(i);
        const mirelune_auth::UpkeepReport r = upkeep.tick(held);
        if (r.signed_out || !r.sync.ok) throw std::runtime_error("tick failed: " + r.sync.error);
        held = r.session;
    }
    return a.counts();
}

// The old cadence: every tick a refresh and the whole table, asked for as it was, without
// compression (or, `compressed`, with it, to show what compression alone would have saved). The
// server's token limit is off: it would refuse this cadence at this speed.
Hour old_cadence(bool change_every_10_min, bool compressed) {
    Account a({"--jwt-ttl", "3600", "--token-rate", "0"});
    mirelune_auth::Session held = a.session;
    httplib::Client http("127.0.0.1", a.server.port());
    a.reset_counts();
    for (int i = 0; i < kTicks; ++i) {
        if (change_every_10_min && i > 0 && i % 30 == 0) a.change_row(i);
        const auto r = mirelune_auth::refresh(held, a.ctx);
        if (r.ok) held = *r.session;
        httplib::Headers headers;
        for (const auto& [name, value] : mirelune_auth::_headers(held.access_token, a.ctx))
            headers.emplace(name, value);
        if (compressed) headers.emplace("Accept-Encoding", "gzip");
        const auto reply = http.Get("/rest/v1/script_files?select=path,content", headers);
        if (!reply || reply->status != 200) throw std::runtime_error("download failed");
        if (!compressed)
            mirelune_auth::write_script_rows(nlohmann::json::parse(reply->body), a.ctx);
    }
    return a.counts();
}

}  // namespace

int main() {
    try {
        bool met = true;
        double most_tokens = 0;
        for (const bool changing : {false, true}) {
            const Hour anchor = old_cadence(changing, false);
            const Hour gzipped = old_cadence(changing, true);
            const Hour ours = ticks(changing);
            most_tokens = std::max(most_tokens, ours.tokens);
            std::printf("%s\n", changing ? "(b) one row changed every 10 minutes"
                                         : "(a) unchanged account, 12 scripts of 5 KB");
            std::printf("  per launcher-hour       tick   old cadence (anchor)\n");
            std::printf("  token requests      %7.0f   %7.0f\n", ours.tokens, anchor.tokens);
            std::printf("  REST requests       %7.0f   %7.0f\n", ours.rests, anchor.rests);
            std::printf("  REST bytes received %7.0f   %7.0f\n", ours.bytes, anchor.bytes);
            const double share = ours.bytes / anchor.bytes;
            std::printf("  bytes ratio tick/anchor: %.4f (%.2f %%)", share, 100 * share);
            if (!changing) {
                std::printf(" (target <= 2 %%)");
                met = met && share <= 0.02;
            }
            std::printf("\n  token ratio tick/anchor: %.4f\n", ours.tokens / anchor.tokens);
            std::printf(
                "  (the old cadence compressed: %.0f bytes; the tick against it: %.2f %%)\n",
                gzipped.bytes, 100 * ours.bytes / gzipped.bytes);
        }
        const double launchers = most_tokens > 0 ? kTokensPerHourPerAddress / most_tokens
                                                 : kTokensPerHourPerAddress * kTicks;
        std::printf("token requests per launcher-hour: %.2f (target <= 1.1)\n", most_tokens);
        std::printf(
            "launchers behind one address under 150 token requests / 5 min: %.0f (target >= 1000; "
            "the old cadence: %.0f)\n",
            launchers, kTokensPerHourPerAddress / kTicks);
        met = met && most_tokens <= 1.1 && launchers >= 1000;
        std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
        return met ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
