#pragma once
// The account side of the window: the start-up restore, the sign-in cover, applying an account
// (the chip, copying and downloading the scripts), the refresh every 20 s and logout. The window
// builds its main part when asked (main_ui_needed) and shows the account's scripts when they
// are in (scripts_synced).

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "launcher_ship/environment.h"

class QLabel;
class QLineEdit;
class QWidget;

namespace mirelune_auth {
class GoogleCancel;
class SessionUpkeep;
struct Session;
struct UpkeepReport;
}  // namespace mirelune_auth

namespace ui_chrome {
class AccountChip;
class PillButton;
}  // namespace ui_chrome

namespace launcher_ship {

class AccountFlow : public QObject {
    Q_OBJECT
  public:
    using SessionPtr = std::shared_ptr<const mirelune_auth::Session>;

    AccountFlow(QWidget* window, LauncherEnvironment env);
    ~AccountFlow() override;

    // Where the account chip goes (the header's right end), once the main window is built.
    void set_chip_slot(QWidget* slot) { chip_slot_ = slot; }

    // Start-up: the saved session applied as it is (no request on this thread), or the cover.
    void setup();
    // From now on, every 20 s while signed in: the token renewed when it nears its end and the
    // account's changed scripts downloaded (mirelune_auth::SessionUpkeep), on a background thread.
    void start_refresh_timer();
    // That tick now, when signed in and none is under way ("Refresh").
    void refresh_now();

    void apply(SessionPtr session);
    // The download of `session`'s scripts has ended.
    void finish_sync(SessionPtr session, bool ok, const QString& err);
    void logout();  // asks first

    // The sign-in cover; `hint` goes on its message line.
    void show_cover(const QString& hint = {});
    void submit_login();
    void submit_google();
    void login_done(bool ok, const QString& err,
                    const std::optional<mirelune_auth::Session>& session);

    // Brings a missing script file into the cache while the caller waits; false (after its error
    // dialog) when it is still missing.
    bool fetch_missing_script(const QString& path);

    // While the cover is up and a script still runs: "{name} is still running." with a Stop
    // link. Empty: no notice.
    void show_run_notice(const QString& running_name);

    const SessionPtr& session() const { return session_; }
    bool tick_running() const { return tick_running_; }  // a tick's requests are still out
    bool cover_shown() const { return cover_ != nullptr; }
    QWidget* cover() const { return cover_; }

  signals:
    void main_ui_needed();  // before an account is applied
    void scripts_synced();  // the catalog holds the applied account's scripts
    void logged_out();
    void cover_raised();  // the sign-in cover has just been put up
    void stop_asked();    // the cover's Stop link

  private:
    void refresh_tick();
    // Runs one upkeep tick for the applied record in the background (`seed`: the runtime data
    // copied first, as when an account is applied).
    void start_tick(bool seed);
    void tick_done(SessionPtr held, const mirelune_auth::UpkeepReport& report,
                   std::uint64_t serial);
    void show_download_error(const QString& text);
    void sign_out_here();  // the window's side of a logout: no session, the cover
    void paint_chip();
    void set_message(const QString& text, const char* colour);
    void cancel_google();  // ends a Google sign-in's wait, if one waits
    // The browser did not start: the sign-in address, to open by hand while the wait goes on.
    void show_google_address(const QString& address);

    QWidget* window_;
    const LauncherEnvironment env_;
    QWidget* chip_slot_ = nullptr;
    QPointer<ui_chrome::AccountChip> chip_;
    SessionPtr session_;  // compared by identity
    // The signed-in tick: its back-off state lives as long as the window.
    std::shared_ptr<mirelune_auth::SessionUpkeep> upkeep_;
    std::uint64_t tick_serial_ = 0;
    bool tick_running_ = false;
    // The download-failure dialog on screen, and its text.
    QPointer<QWidget> download_error_;
    QString download_error_text_;
    QWidget* cover_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* pass_ = nullptr;
    QLabel* message_ = nullptr;
    ui_chrome::PillButton* google_button_ = nullptr;
    QWidget* google_address_ = nullptr;  // the address row, shown when no browser started
    QWidget* run_notice_ = nullptr;
    std::shared_ptr<mirelune_auth::GoogleCancel>
        google_cancel_;  // set while Google's sign-in waits
};

}  // namespace launcher_ship
