// sync_script_files of 500 rows of 20 KB from the local devserver, against the same reply
// fetched by the curl program into one file (the anchor, measured in the same run). Prints
// the ratio of the medians; the target is at most 2.0.
//
//   bench_auth_sync [rounds]
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "devserver_process.h"
#include "mirelune_auth/auth.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string script_body(int n) {
    std::string body;
    body.reserve(20 * 1024);
    while (body.size() < 20 * 1024 - 64)
        body += "print('row " + std::to_string(n) + " step " + std::to_string(body.size()) + "')\n";
    return body;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    mirelune_test::TempDir tmp;
    mirelune_test::DevServerProcess server;
    server.add_user("bench@mirelune.test", "bench-password");
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < 500; ++i)
        rows.push_back(
            {{"path", "bots/bench_" + std::to_string(i) + ".py"}, {"content", script_body(i)}});
    server.add_scripts("bench@mirelune.test", rows);

    mirelune_auth::Context ctx;
    ctx.config = {server.url(), server.anon_key(), ""};
    ctx.settings_dir_override = tmp.path() / "settings";
    const auto login = mirelune_auth::login("bench@mirelune.test", "bench-password", ctx);
    if (!login.ok) {
        std::cerr << "sign-in failed: " << login.error << "\n";
        return 1;
    }
    const std::string url =
        mirelune_auth::endpoint("/rest/v1/script_files?select=path,content", ctx);
    // Headers go to curl through a file, so the token stays off the command line.
    const fs::path header_file = tmp.path() / "headers.txt";
    {
        std::ofstream h(header_file);
        for (const auto& [name, value] : mirelune_auth::_headers(login.session->access_token, ctx))
            h << name << ": " << value << "\n";
    }
    fs::permissions(header_file, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path out = tmp.path() / "reply.json";
    const std::string curl_cmd = "curl -sS --fail -o '" + out.string() + "' -H @'" +
                                 header_file.string() + "' '" + url + "'";

    std::vector<double> anchor, ours;
    for (int r = 0; r < rounds + 1; ++r) {  // the first round warms up and is not counted
        auto t0 = Clock::now();
        const int rc = std::system(curl_cmd.c_str());
        auto t1 = Clock::now();
        if (rc != 0) {
            std::cerr << "curl failed\n";
            return 1;
        }
        mirelune_auth::SyncOptions whole;  // the whole table each round, as curl fetches it
        whole.only_changed = false;
        const auto sync = mirelune_auth::sync_script_files(login.session->access_token, whole, ctx);
        auto t2 = Clock::now();
        if (!sync.ok) {
            std::cerr << "sync failed: " << sync.error << "\n";
            return 1;
        }
        if (r == 0) continue;
        anchor.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        ours.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    // Where the time goes: the request with its JSON parse, and the writing.
    std::vector<double> fetch, write;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        const auto reply = mirelune_auth::_request(
            "GET", url, mirelune_auth::_headers(login.session->access_token, ctx), std::nullopt,
            60.0);
        auto t1 = Clock::now();
        mirelune_auth::write_script_rows(reply.payload, ctx);
        auto t2 = Clock::now();
        fetch.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        write.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    const double a = median(anchor), o = median(ours);
    std::printf("  of which request+parse %.1f ms, writing %.1f ms\n", median(fetch),
                median(write));
    std::printf("reply: %ju bytes, 500 rows\n", static_cast<uintmax_t>(fs::file_size(out)));
    std::printf("curl into one file (anchor): %.1f ms\n", a);
    std::printf("sync_script_files:           %.1f ms\n", o);
    std::printf("ratio sync/curl: %.2f (target <= 2.0)\n", o / a);
    return 0;
}
