// The session file reader: any bytes in session.json. A record it accepts must survive a save
// and a load unchanged, in the exact file format and owner-only.
#include <sys/stat.h>

#include <fstream>

#include "fuzz_support.h"
#include "mirelune_auth/paths.h"
#include "mirelune_auth/request.h"
#include "mirelune_auth/session.h"

namespace fs = std::filesystem;
using namespace mirelune_auth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Context ctx;
    ctx.settings_dir_override = fuzz::scratch_dir() / "settings";
    static const bool made = std::filesystem::create_directories(ctx.settings_dir_override);
    (void)made;
    const fs::path file = session_path(ctx);
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::optional<Session> loaded = load_session(ctx);
    if (!loaded) return 0;
    FUZZ_CHECK(!loaded->access_token.empty());
    for (const std::string* f :
         {&loaded->access_token, &loaded->refresh_token, &loaded->email, &loaded->user_id})
        FUZZ_CHECK(is_valid_utf8(*f));

    FUZZ_CHECK(save_session(*loaded, ctx).empty());
    FUZZ_CHECK(fuzz::read_all(file) == session_file_text(*loaded));
    struct stat st {};
    FUZZ_CHECK(stat(file.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600);
    const std::optional<Session> again = load_session(ctx);
    FUZZ_CHECK(again && *again == *loaded);
    return 0;
}
