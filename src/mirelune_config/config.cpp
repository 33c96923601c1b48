/*
 * Binds the build-time configuration values to the exported names.
 */
#include "mirelune_config/config.h"

#include "mirelune_config/config_values.h"

namespace mirelune_config {

const char* const SUPABASE_URL = MIRELUNE_CFG_SUPABASE_URL;
const char* const SUPABASE_ANON_KEY = MIRELUNE_CFG_SUPABASE_ANON_KEY;
const char* const TEST_ACCOUNT_EMAIL = MIRELUNE_CFG_TEST_ACCOUNT_EMAIL;

const Config& compiled() {
    // Built once on the first call and kept for the program's whole life.
    static const Config config{SUPABASE_URL, SUPABASE_ANON_KEY, TEST_ACCOUNT_EMAIL};
    return config;
}

}  // namespace mirelune_config
