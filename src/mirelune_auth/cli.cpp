// mirelune_auth_cli: the account client from a shell, for trying a server by hand.
//
//   mirelune_auth_cli [--url URL] [--key KEY] [--settings DIR] login EMAIL   (password: one line on
//   stdin) mirelune_auth_cli [...] refresh | sync | restore | logout
//
// Defaults: the build's configuration and the real settings folder. Tokens are never printed.
#include <iostream>
#include <string>
#include <vector>

#include "mirelune_auth/auth.h"
#include "mirelune_auth/cli_args.h"
#include "mirelune_auth/text.h"

namespace {

// Exit status 2 marks a usage error, apart from 1, which a command returns when it fails.
int usage() {
    std::cerr << "usage: mirelune_auth_cli [--url URL] [--key KEY] [--settings DIR] "
                 "(login EMAIL | refresh | sync | restore | logout)\n"
                 "       login reads the password as one line from standard input\n";
    return 2;
}

// Prints the e-mail, or a placeholder when it is empty, and the user id.
void describe(const mirelune_auth::Session& s) {
    std::cout << "account " << (s.email.empty() ? "(no e-mail)" : s.email) << " (" << s.user_id
              << ")\n";
}

}  // namespace

int main(int argc_in, char** argv_in) {
    // On Windows these come from the wide command line, so argc below is the size of this list,
    // not argc_in.
    const std::vector<std::string> argv = mirelune_auth::utf8_arguments(argc_in, argv_in);
    const size_t argc = argv.size();
    mirelune_auth::Context ctx;
    size_t i = 1;
    // Options come in pairs before the command, each a word starting with -- and the word after
    // it. For prog --url X sync: i=1 reads the pair, i becomes 3, and 4 < 4 ends the loop with i
    // on sync. An unknown option ends in usage; a last --url with no value is taken as the command
    // and reaches usage at the end.
    for (; i + 1 < argc && argv[i].rfind("--", 0) == 0; i += 2) {
        const std::string& opt = argv[i];
        const std::string& value = argv[i + 1];
        if (opt == "--url")
            ctx.config.supabase_url = value;
        else if (opt == "--key")
            ctx.config.supabase_anon_key = value;
        else if (opt == "--settings")
            ctx.settings_dir_override = mirelune_auth::path_from_utf8(value);
        else
            return usage();
    }
    if (i >= argc) return usage();
    const std::string& command = argv[i];

    if (command == "login" && i + 1 < argc) {
        std::string password;
        // The password is the first line of standard input without its newline; empty input gives
        // an empty password.
        std::getline(std::cin, password);
        const auto r = mirelune_auth::login(argv[i + 1], password, ctx);
        if (!r.ok) {
            std::cerr << "login failed: " << r.error << "\n";
            return 1;
        }
        std::cout << "signed in; ";
        describe(*r.session);
        std::cout << "session saved to "
                  << mirelune_auth::path_utf8(mirelune_auth::session_path(ctx)) << "\n";
        return 0;
    }
    if (command == "refresh" || command == "sync" || command == "restore") {
        // restore goes through mirelune_auth::restore; refresh and sync start from the session
        // file as loaded.
        auto saved =
            command == "restore" ? mirelune_auth::restore(ctx) : mirelune_auth::load_session(ctx);
        if (!saved) {
            std::cerr << "no saved session\n";
            return 1;
        }
        if (command == "refresh") {
            const auto r = mirelune_auth::refresh(*saved, ctx);
            if (!r.ok) {
                std::cerr << "refresh failed\n";
                return 1;
            }
            std::cout << "refreshed; ";
            describe(*r.session);
            return 0;
        }
        if (command == "restore") {
            describe(*saved);
            return 0;
        }
        // Seeds the runtime data, with nothing as the first argument, before the download; the
        // saved access token is used as it is, not refreshed first.
        mirelune_auth::seed_runtime_data(std::nullopt, ctx);
        const auto r = mirelune_auth::sync_script_files(saved->access_token, ctx);
        if (!r.ok) {
            std::cerr << "download failed: " << r.error << "\n";
            return 1;
        }
        std::cout << "scripts downloaded to "
                  << mirelune_auth::path_utf8(mirelune_auth::script_cache_dir(ctx)) << "\n";
        return 0;
    }
    if (command == "logout") {
        // sign_out reports failure as a non-empty text.
        if (const std::string err = mirelune_auth::sign_out(ctx); !err.empty()) {
            std::cerr << "Could not sign out: " << err << "\n";
            return 1;
        }
        std::cout << "signed out\n";
        return 0;
    }
    return usage();
}
