// The script-row reader and the destination rule, with links planted in the cache that point
// outside it: no write ever lands outside the cache, and every file the rows leave in the cache
// is the destination of one of them.
//
// Input: a JSON reply when it starts with '[', else one row path per line (content "x").
#include <fstream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "mirelune_auth/paths.h"
#include "mirelune_auth/sync.h"

namespace fs = std::filesystem;
using namespace mirelune_auth;

namespace {

bool lexically_below(const fs::path& root, const fs::path& p) {
    const fs::path rel = p.lexically_normal().lexically_relative(root.lexically_normal());
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    nlohmann::json rows;
    if (!input.empty() && input[0] == '[') {
        rows = nlohmann::json::parse(input, nullptr, false);
        if (rows.is_discarded()) return 0;
    } else {
        rows = nlohmann::json::array();
        size_t start = 0;
        while (start <= input.size()) {
            const size_t nl = input.find('\n', start);
            const size_t end = nl == std::string::npos ? input.size() : nl;
            rows.push_back({{"path", input.substr(start, end - start)}, {"content", "x"}});
            start = end + 1;
        }
    }

    const fs::path base = fuzz::scratch_dir();
    const fs::path outside = base / "outside";
    Context ctx;
    ctx.settings_dir_override = base / "settings";
    fuzz::reset_dir(outside);
    fuzz::reset_dir(ctx.settings_dir_override);
    const fs::path root = script_cache_dir(ctx);
    fs::create_directories(root / "bots");
    { std::ofstream(outside / "victim.py") << "keep"; }
    fs::create_directory_symlink(outside, root / "bots" / "escape");
    fs::create_directory_symlink(outside, root / "link");
    fs::create_symlink(outside / "victim.py", root / "bots" / "victim.py");
    fs::create_symlink("../../outside", root / "up");
    const std::set<fs::path> planted = {root / "bots" / "escape", root / "link",
                                        root / "bots" / "victim.py", root / "up"};

    std::set<fs::path> allowed;
    std::map<fs::path, std::string>
        last_content;  // what each destination holds after a full download
    if (rows.is_array()) {
        for (const auto& row : rows) {
            if (!row.is_object()) continue;
            auto p = row.find("path");
            if (p == row.end() || !p->is_string()) continue;
            if (auto dest = script_destination(root, p->get<std::string>())) {
                FUZZ_CHECK(lexically_below(root, *dest));
                allowed.insert(dest->lexically_normal());
                auto c = row.find("content");
                if (c != row.end() && c->is_string())
                    last_content[dest->lexically_normal()] = c->get<std::string>();
            }
        }
    }

    const SyncResult r = write_script_rows(rows, ctx);
    FUZZ_CHECK(r.ok == r.error.empty());
    FUZZ_CHECK(r.error.find('\0') == std::string::npos);
    if (r.ok) {
        for (const auto& [dest, content] : last_content) {
            if (planted.count(dest) || planted.count(dest.parent_path()))
                continue;  // skipped links
            // A component past the file system's name limit cannot be written; such a row is
            // skipped like any other name the system refuses.
            bool too_long = false;
            for (const auto& part : dest) too_long = too_long || part.native().size() > 255;
            if (too_long) continue;
            std::error_code ec;
            FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(dest, ec)) && !ec &&
                       fuzz::read_all(dest) == content);
        }
    }

    // Outside: exactly what was there.
    size_t outside_entries = 0;
    for (const auto& e : fs::recursive_directory_iterator(outside)) {
        (void)e;
        ++outside_entries;
    }
    FUZZ_CHECK(outside_entries == 1);
    FUZZ_CHECK(fuzz::read_all(outside / "victim.py") == "keep");

    // Inside: the planted links and the rows' own destinations, nothing else.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path p = it->path().lexically_normal();
        if (planted.count(p)) {
            FUZZ_CHECK(fs::is_symlink(it->symlink_status()));
            continue;
        }
        if (it->is_directory() && !it->is_symlink()) continue;
        FUZZ_CHECK(allowed.count(p) == 1);
    }
    return 0;
}
