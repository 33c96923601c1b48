// The account server settings come from the build, never from the source tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mirelune_config/config.h"

namespace fs = std::filesystem;

// Reads the values back through compiled() and checks that they equal the build's constants field
// by field. A build without a key leaves it empty, so the shape check below is skipped rather than
// failed.
TEST(Config, CompiledValuesAreThoseOfTheBuild) {
    const auto& c = mirelune_config::compiled();
    EXPECT_EQ(c.supabase_url, mirelune_config::SUPABASE_URL);
    EXPECT_EQ(c.supabase_anon_key, mirelune_config::SUPABASE_ANON_KEY);
    EXPECT_EQ(c.test_account_email, mirelune_config::TEST_ACCOUNT_EMAIL);
    const std::string key = c.supabase_anon_key;
    if (!key.empty()) {
        // A publishable key of the service: its fixed prefix, 46 characters in all.
        EXPECT_EQ(key.rfind("sb_publishable_", 0), 0u);
        EXPECT_EQ(key.size(), 46u);
    }
}

// Reads every regular file under src and tools as raw bytes and fails for any that contains the
// build's key verbatim.
TEST(Config, NoKeyInTheSources) {
    const std::string key = mirelune_config::SUPABASE_ANON_KEY;
    if (key.empty()) GTEST_SKIP() << "this build has no key";
    int files = 0;
    for (const fs::path& dir :
         {fs::path(MIRELUNE_SOURCE_DIR) / "src", fs::path(MIRELUNE_SOURCE_DIR) / "tools"}) {
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            ++files;
            EXPECT_EQ(ss.str().find(key), std::string::npos) << e.path();
        }
    }
    // Guards against a source directory path that finds nothing, where zero files read would let
    // the test pass without checking anything.
    EXPECT_GT(files, 0);
}
