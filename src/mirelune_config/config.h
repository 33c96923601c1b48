#pragma once
// Account server configuration, fixed when the program is built.

#include <string>

namespace mirelune_config {

extern const char* const SUPABASE_URL;
extern const char* const SUPABASE_ANON_KEY;
extern const char* const TEST_ACCOUNT_EMAIL;

// The same three values as one value type, so code that tests must vary can take it as a
// parameter whose default is the compiled-in configuration.
struct Config {
    std::string supabase_url;
    std::string supabase_anon_key;
    std::string test_account_email;
};

const Config& compiled();

}  // namespace mirelune_config
