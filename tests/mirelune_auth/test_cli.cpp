// The command-line driver end to end: sign-in, refresh, download and logout against a running
// devserver, as a user would type them.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "auth_fixture.h"

namespace fs = std::filesystem;

namespace {

class CliTest : public auth_test::ServerTest {
  protected:
    // Runs the driver with `args`, feeding `input` on stdin; returns (exit code, stdout+stderr).
    std::pair<int, std::string> cli(const std::string& args, const std::string& input = "") {
        const fs::path in = tmp.path() / "stdin.txt", out = tmp.path() / "out.txt";
        std::FILE* f = std::fopen(in.c_str(), "w");
        std::fputs(input.c_str(), f);
        std::fclose(f);
        const std::string cmd = std::string(MIRELUNE_AUTH_CLI_BIN) + " --url " + server.url() +
                                " --key " + server.anon_key() + " --settings " +
                                (tmp.path() / "settings").string() + " " + args + " < " +
                                in.string() + " > " + out.string() + " 2>&1";
        const int status = std::system(cmd.c_str());
        return {WEXITSTATUS(status), mirelune_test::read_file(out)};
    }
};

TEST_F(CliTest, SignInRefreshDownloadLogout) {
    auto [rc, text] = cli("login Tester", auth_test::kDemoPassword + "\n");
    ASSERT_EQ(rc, 0) << text;
    EXPECT_NE(text.find("demo@mirelune.test"), std::string::npos) << text;
    const auto saved = mirelune_auth::load_session(ctx);
    ASSERT_TRUE(saved);
    EXPECT_EQ(text.find(saved->access_token), std::string::npos) << "no token is printed";
    EXPECT_EQ(text.find(saved->refresh_token), std::string::npos) << "no token is printed";

    std::tie(rc, text) = cli("refresh");
    ASSERT_EQ(rc, 0) << text;
    EXPECT_NE(mirelune_auth::load_session(ctx)->refresh_token, saved->refresh_token);

    std::tie(rc, text) = cli("sync");
    ASSERT_EQ(rc, 0) << text;
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / "settings/scripts/bots/agility.py"));

    // A settings folder that refuses the deletion (immutable for root, whom permission bits do not
    // stop; read-only otherwise): the logout says why, exits 1 and the session stays.
    const fs::path settings = tmp.path() / "settings";
    const std::string lock = geteuid() == 0 ? "chattr +i '" + settings.string() + "' 2>/dev/null"
                                            : "chmod 555 '" + settings.string() + "'";
    if (std::system(lock.c_str()) == 0) {
        std::tie(rc, text) = cli("logout");
        const std::string unlock = geteuid() == 0 ? "chattr -i '" + settings.string() + "'"
                                                  : "chmod 700 '" + settings.string() + "'";
        ASSERT_EQ(std::system(unlock.c_str()), 0);
        EXPECT_EQ(rc, 1) << text;
        EXPECT_NE(text.find("Could not sign out: "), std::string::npos) << text;
        EXPECT_TRUE(mirelune_auth::load_session(ctx)) << "the session stays";
    }

    std::tie(rc, text) = cli("logout");
    ASSERT_EQ(rc, 0) << text;
    EXPECT_FALSE(fs::exists(tmp.path() / "settings/session.json"));
    EXPECT_FALSE(fs::exists(tmp.path() / "settings/scripts/bots/agility.py"));

    std::tie(rc, text) = cli("login demo@mirelune.test", "wrong\n");
    EXPECT_EQ(rc, 1);
    EXPECT_NE(text.find("Invalid login credentials"), std::string::npos) << text;
}

}  // namespace
