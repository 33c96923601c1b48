#include "launcher_ship/account/restore.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "mirelune_auth/paths.h"
#include "mirelune_auth/request.h"
#include "mirelune_auth/session.h"

namespace launcher_ship {
namespace {
std::optional<RestoreFuture>& restore_slot() {
    static std::optional<RestoreFuture> pending;
    return pending;
}
}  // namespace

void begin_restore(const mirelune_auth::Context& ctx) {
    std::error_code ec;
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

std::optional<RestoreFuture> take_begun_restore() { return std::exchange(restore_slot(), std::nullopt); }

}  // namespace launcher_ship
