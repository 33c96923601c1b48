#pragma once
// Shared set-up of the account client tests: a temporary settings folder and, where needed, a
// devserver of our own on a free port.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "devserver_process.h"
#include "mirelune_auth/auth.h"

namespace auth_test {

inline const std::string kDemoEmail = "demo@mirelune.test";
inline const std::string kDemoPassword = "demo-password";

// A Context for `base_url` with the build's key and a settings folder below `root`.
inline mirelune_auth::Context context_for(const std::string& base_url,
                                          const std::filesystem::path& root) {
    mirelune_auth::Context ctx;
    ctx.config = {base_url, mirelune_test::DevServerProcess::default_key(), kDemoEmail};
    ctx.settings_dir_override = root / "settings";
    ctx.resource_dir = root / "resources";
    return ctx;
}

class ServerTest : public ::testing::Test {
  protected:
    mirelune_test::TempDir tmp;
    mirelune_test::DevServerProcess server;
    mirelune_auth::Context ctx = context_for(server.url(), tmp.path());

    mirelune_auth::Session sign_in() {
        auto r = mirelune_auth::login(kDemoEmail, kDemoPassword, ctx);
        EXPECT_TRUE(r.ok) << r.error;
        return r.session.value_or(mirelune_auth::Session{});
    }
    // The requests the server saw on `path`, oldest first.
    std::vector<nlohmann::json> requests_to(const std::string& path) const {
        std::vector<nlohmann::json> out;
        for (const auto& r : server.requests())
            if (r["path"] == path) out.push_back(r);
        return out;
    }
};

}  // namespace auth_test
