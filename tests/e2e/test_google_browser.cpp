// Google sign-in end to end in a real browser: login_with_google opens headless Chromium through
// the launcher's platform::open_browser (xdg-open, which runs $BROWSER), the devserver consents
// at once and redirects Chromium to the loopback listener, and the session record is saved.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "devserver_process.h"
#include "launcher_ship/platform/platform.h"
#include "mirelune_auth/auth.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kDemoEmail = "demo@mirelune.test";

// This process's environment without the variables named in `drop`, with `set` added: what
// xdg-open runs in.
std::vector<std::string> browser_environment(
    const std::vector<std::string>& drop,
    const std::vector<std::pair<std::string, std::string>>& set) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool dropped = false;
        for (const auto& [n, v] : set) dropped = dropped || n == name;
        for (const std::string& d : drop) dropped = dropped || d == name;
        if (!dropped) env.push_back(entry);
    }
    for (const auto& [n, v] : set) env.push_back(n + "=" + v);
    return env;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(GoogleBrowser, SignsInThroughHeadlessChromium) {
    ASSERT_TRUE(fs::exists("/usr/bin/chromium"))
        << "/usr/bin/chromium is missing: this test needs Debian's chromium package (scripts/deps "
           "installs it)";
    ASSERT_TRUE(fs::exists("/usr/bin/xdg-open"))
        << "/usr/bin/xdg-open is missing: this test needs Debian's xdg-utils package (scripts/deps "
           "installs it)";

    mirelune_test::DevServerOptions options;
    options.extra_args = {"--auto-consent", kDemoEmail};
    mirelune_test::DevServerProcess server(options);
    mirelune_test::TempDir tmp;
    mirelune_auth::Context ctx;
    ctx.config = {server.url(), mirelune_test::DevServerProcess::default_key(), kDemoEmail};
    ctx.settings_dir_override = tmp.path() / "settings";

    // xdg-open without a desktop session runs $BROWSER; keep any desktop of the machine out.
    const fs::path page = tmp.path() / "final-page.html";
    const fs::path log = tmp.path() / "chromium.log";
    const std::vector<std::string> env = browser_environment(
        {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
         "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "XDG_SESSION_DESKTOP"},
        {{"BROWSER", MIRELUNE_E2E_FIXTURES "/headless-chromium"},
         {"MIRELUNE_E2E_BROWSER_OUT", page.string()},
         {"MIRELUNE_E2E_BROWSER_LOG", log.string()}});
    const auto open_browser = [env](const std::string& url) {
        return launcher_ship::platform::open_browser(url, env);
    };

    const mirelune_auth::LoginResult r = mirelune_auth::login_with_google(open_browser, ctx, 60s);
    ASSERT_TRUE(r.ok) << r.error << "\nchromium said:\n" << slurp(log);
    ASSERT_TRUE(r.session);
    EXPECT_EQ(r.session->email, kDemoEmail);
    EXPECT_FALSE(r.session->access_token.empty());
    EXPECT_TRUE(fs::is_regular_file(ctx.settings_dir_override / "session.json"));
    EXPECT_EQ(mirelune_auth::load_session(ctx), r.session);

    // It was Chromium that walked the redirect: the devserver saw its authorize request.
    bool chromium_authorized = false;
    for (const auto& req : server.requests())
        if (req["path"] == "/auth/v1/authorize" &&
            req["headers"].value("User-Agent", "").find("HeadlessChrome") != std::string::npos)
            chromium_authorized = true;
    EXPECT_TRUE(chromium_authorized);

    // The wrapper ends Chromium after the page; it writes the final page when Chromium has quit.
    std::string shown;
    for (auto until = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
        shown = slurp(page);
        if (shown.find("</html>") != std::string::npos) break;
    }
    EXPECT_NE(shown.find("You can close this window and return to MireluneBOT."), std::string::npos)
        << shown;
}

}  // namespace
