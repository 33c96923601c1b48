#include "mirelune_auth/paths.h"
#include "mirelune_auth/secure_file.h"
#include "mirelune_auth/session.h"
#include "mirelune_auth/sync.h"
#include "mirelune_auth/text.h"
#include "mirelune_os/executable.h"

#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace mirelune_auth {

const Context& default_context() {
    static const Context ctx{};
    return ctx;
}

namespace {

const EnvironmentLookup& environment(const Context& ctx) {
    static const EnvironmentLookup process = detail::process_environment;
    return ctx.environment ? ctx.environment : process;
}

fs::path home_folder(const Context& ctx) {
    if (!ctx.home_override.empty()) return ctx.home_override;
    return detail::system_home_folder(environment(ctx));
}

// The folder of the running executable, the default resource directory.
fs::path executable_folder() {
    const fs::path exe = mirelune_os::executable_path();
    std::error_code ec;
    return exe.empty() ? fs::current_path(ec) : exe.parent_path();
}

}  // namespace

fs::path settings_dir(const Context& ctx) {
    if (!ctx.settings_dir_override.empty()) return ctx.settings_dir_override;
    return detail::settings_parent(ctx.appdata_override, home_folder(ctx), environment(ctx)) /
           "MireluneBOT";
}

fs::path session_path(const Context& ctx) {
    return settings_dir(ctx) / "session.json";
}

fs::path script_cache_dir(const Context& ctx) {
    return session_path(ctx).parent_path() / "scripts";
}

namespace {

// Content, then permission bits and access/modification times of the source.
void copy_with_metadata(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) return;
    fs::permissions(to, fs::status(from, ec).permissions(), fs::perm_options::replace, ec);
    detail::copy_file_times(from, to);
}

}  // namespace

void seed_runtime_data(const std::optional<fs::path>& data_folder, const Context& ctx) {
    std::error_code ec;
    const fs::path target = script_cache_dir(ctx) / "data";
    fs::create_directories(target, ec);

    std::vector<fs::path> candidates;
    if (data_folder) candidates.push_back(*data_folder);
    candidates.push_back((ctx.resource_dir.empty() ? executable_folder() : ctx.resource_dir) /
                         "data");

    for (const fs::path& source : candidates) {
        if (!fs::is_directory(source, ec)) continue;
        for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code entry_ec;
            // is_regular_file follows links, so a link to a regular file counts as one.
            if (!it->is_regular_file(entry_ec)) continue;
            copy_with_metadata(it->path(), target / it->path().filename());
        }
        return;  // only the first existing source counts, even when it is empty
    }
}

std::string remove_cached_scripts(const Context& ctx) {
    // A download still under way for the account being logged out writes nothing more, here or
    // in another process: downloads write under the same lock and check the session first.
    detail::SessionStateLock lock(ctx);
    lock.end_generation();
    std::error_code ec;
    // What was written goes with the files: the next account's first download reads them whole.
    fs::remove(script_cache_dir(ctx).parent_path() / "scripts-manifest.json", ec);
    const fs::path bots = script_cache_dir(ctx) / "bots";
    if (!fs::is_directory(bots, ec)) return {};
    // As for the session file: a download still writing in another process keeps its files.
    remove_stale_download_temporaries(bots, detail::kStaleTemporaryAge);
    std::string first_error;
    for (fs::directory_iterator it(bots, ec), end; !ec && it != end; it.increment(ec)) {
        if (!detail::is_py_name(it->path().filename())) continue;
        std::error_code entry_ec;
        // A folder is not deleted (fs::remove would take an empty one); a link is, not its target.
        if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec)) continue;
        if (!fs::remove(it->path(), entry_ec) && entry_ec && first_error.empty())
            first_error = entry_ec.message() + ": '" + path_utf8(it->path()) + "'";
    }
    return first_error;
}

void clear_script_cache(const Context& ctx) {
    (void)remove_cached_scripts(ctx);
}

}  // namespace mirelune_auth
