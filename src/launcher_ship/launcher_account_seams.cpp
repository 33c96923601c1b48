// TO BE REPLACED by the account flow: the two places where the runner and the run card call
// into it. Delete this file when launcher_account.cpp defines these two.
#include "launcher_ship/dialogs.h"
#include "launcher_ship/launcher.h"

namespace launcher_ship {

// Start step 3. Until the account flow downloads missing scripts, a missing file stays missing.
bool Launcher::_fetch_missing_script(const QString& path) {
    (void)path;
    dialogs().error(this, QStringLiteral("Download failed"),
                    QStringLiteral("The script file is not in the cache."));
    return false;
}

// The "Refresh" link. Until the account flow rebuilds the script list, it only rebuilds the
// settings panel.
void Launcher::_refresh_lists() { _refresh_script_settings(true); }

}  // namespace launcher_ship
