/*
 * Keeps three process-wide slots as function-local statics: an optional context override, a
 * pending restore future and a browser opener. account_context and browser_opener fall back to
 * defaults while their slot is empty. begin_restore parks a future that take_begun_restore hands
 * out once.
 */
#include "launcher_ship/account/account_context.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "launcher_ship/platform/platform.h"
#include "mirelune_auth/paths.h"
#include "mirelune_auth/request.h"
#include "mirelune_auth/session.h"

namespace launcher_ship {
namespace {
std::optional<mirelune_auth::Context>& context_slot() {
    static std::optional<mirelune_auth::Context> ctx;
    return ctx;
}
std::optional<RestoreFuture>& restore_slot() {
    static std::optional<RestoreFuture> pending;
    return pending;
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

void begin_restore() {
    // A copy, so the task's lambda keeps its own context even if the slot is set or reset later.
    const mirelune_auth::Context ctx = account_context();
    std::error_code ec;
    // If is_regular_file fails, ec is set and the call returns false, so no restore starts.
    if (!mirelune_auth::configured(ctx) ||
        !std::filesystem::is_regular_file(mirelune_auth::session_path(ctx), ec))
        return;
    // A packaged task on a detached thread: unlike std::async's, its future never blocks at
    // exit when no window takes it.
    std::packaged_task<std::optional<mirelune_auth::Session>()> task(
        [ctx] { return mirelune_auth::restore(ctx); });
    restore_slot() = task.get_future();
    std::thread(std::move(task)).detach();
}

// std::exchange empties the slot, so a second call returns nullopt.
std::optional<RestoreFuture> take_begun_restore() { return std::exchange(restore_slot(), std::nullopt); }

const mirelune_auth::BrowserOpener& browser_opener() {
    static const mirelune_auth::BrowserOpener system = [](const std::string& url) {
        platform::open_browser(url);
    };
    // An empty std::function tests false, so an empty opener falls back to the system browser.
    return opener_slot() ? opener_slot() : system;
}
void set_browser_opener(mirelune_auth::BrowserOpener opener) { opener_slot() = std::move(opener); }

}  // namespace launcher_ship
