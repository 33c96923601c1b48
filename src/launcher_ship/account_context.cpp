/*
 * Keeps the account context and browser opener the window uses in function-local statics, falling
 * back to the defaults whenever none is installed; with a configured client and a saved session
 * file, it starts loading the HTTP client on a detached thread.
 */
#include "launcher_ship/account_context.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "launcher_ship/platform.h"
#include "mirelune_auth/paths.h"
#include "mirelune_auth/request.h"

namespace launcher_ship {
namespace {
std::optional<mirelune_auth::Context>& context_slot() {
    static std::optional<mirelune_auth::Context> ctx;
    return ctx;
}
mirelune_auth::BrowserOpener& opener_slot() {
    static mirelune_auth::BrowserOpener opener;
    return opener;
}
}  // namespace

const mirelune_auth::Context& account_context() {
    return context_slot() ? *context_slot() : mirelune_auth::default_context();
}
void set_account_context(const mirelune_auth::Context& ctx) { context_slot() = ctx; }
void reset_account_context() { context_slot().reset(); }

void preload_account_client() {
    // Passing an error_code means a filesystem error counts as no saved session instead of
    // throwing.
    std::error_code ec;
    if (!mirelune_auth::configured(account_context()) ||
        !std::filesystem::is_regular_file(mirelune_auth::session_path(account_context()), ec))
        return;
    std::thread(mirelune_auth::prepare_http_client).detach();
}

const mirelune_auth::BrowserOpener& browser_opener() {
    static const mirelune_auth::BrowserOpener system = [](const std::string& url) {
        platform::open_browser(url);
    };
    // An empty opener, as set_browser_opener stores for an empty argument, selects the system one.
    return opener_slot() ? opener_slot() : system;
}
void set_browser_opener(mirelune_auth::BrowserOpener opener) { opener_slot() = std::move(opener); }

}  // namespace launcher_ship
