#pragma once
// The main window. One class; its members are grouped by concern below, and the method bodies
// live in one launcher_<concern>.cpp each.

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher_ship/catalog.h"
#include "launcher_ship/platform/child_process.h"
#include "launcher_ship/runner/output_queue.h"
#include "launcher_ship/runner/stop_key.h"

class QBoxLayout;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace ui_chrome {
class BoolVar;
class ImageCanvas;
class PlayStopButton;
class RoundDropdown;
class RoundScrollbar;
class ScrollPane;
class StringVar;
}  // namespace ui_chrome

namespace mirelune_auth {
struct Session;
}

namespace launcher_ship {

class LogFind;

class Launcher : public QWidget {
    Q_OBJECT
public:
    Launcher();
    ~Launcher() override;

    // ---- start-up (launcher_startup.cpp)
    void _apply_hi_dpi();
    void _match_window_chrome();
    void _load_brand();
    void _build_style();

    // ---- runner (launcher_runner.cpp)
    void start_selected();   // the play action
    void stop_running();     // the stop action; also used by _on_close
    void _kill_if_needed(std::shared_ptr<ChildProcess> process);
    // Body of one run's reader thread: touches only the process and the queue.
    static void _reader(std::shared_ptr<ChildProcess> process, std::shared_ptr<OutputQueue> q,
                        std::uint64_t run);
    void _drain_output();
    void _append(const QString& text);
    // The same result as _append for each text in turn, applied to the log at once.
    void _append_batch(const QStringList& texts);
    // Puts items into the log in order, ending the runs their end-of-run items name. A `timed`
    // call stops after a few tens of ms and puts the rest back at the head of the queue (true
    // then).
    bool _put_in_log(std::deque<OutputItem> items, bool timed);
    void _end_of_run(std::uint64_t run);
    std::optional<QString> _selected_file() const;
    std::optional<std::filesystem::path> _selected_path() const;
    void _on_close();

    // ---- settings panel (launcher_settings.cpp)
    void _refresh_script_settings(bool force = true);
    void _setting_row(QWidget* parent, const QString& title, const QString& hint,
                      ui_chrome::BoolVar* var);

    // ---- status (launcher_status.cpp)
    void _poll_status();
    void _apply_status(const std::optional<nlohmann::json>& health,
                       const std::optional<nlohmann::json>& state);
    void _draw_dot(const char* color);
    void _show_status();  // the last poll's result in the header, once the header exists

    // ---- layout (launcher_layout.cpp)
    void _build();
    // The main window under the sign-in cover is built when an account is applied (at start-up
    // when a session is saved), not while the cover hides it. Builds it once; later calls do
    // nothing.
    void _ensure_main_ui();

    // ---- working with the log, the stop key (launcher_log.cpp)
    // The "Find", "Save log…" and "Clear" links at the end of the caption row, the find bar
    // above the text, and their keys.
    void _build_log_tools(QBoxLayout* caption_row, QBoxLayout* card_column, QWidget* text_row);
    void _open_find();
    void _save_log();
    void _save_done(const std::optional<QString>& why);  // the save's thread is done
    void _clear_log();
    void _setup_stop_key();
    void _stop_key_pressed();  // the stop action, while a script runs

    // ---- account flow (launcher_account.cpp)
    void _setup_account();
    void _refresh_account();
    void _refresh_lists();  // the "Refresh" link
    // Start step 3: brings a missing script file into the cache; false (after its error dialog)
    // when it is still missing.
    bool _fetch_missing_script(const QString& path);
    void _apply_account(std::shared_ptr<const mirelune_auth::Session> session);
    void finish_sync(std::shared_ptr<const mirelune_auth::Session> session, bool ok,
                     const QString& err);
    void set_script_list(const QStringList& file_names);
    void _paint_account_chip();
    void _logout_account();
    void _build_login_cover(const QString& hint = {});
    void _submit_login();
    void _submit_google();
    void _login_done(bool ok, const QString& err,
                     const std::optional<mirelune_auth::Session>& session);
    void _set_login_message(const QString& text, const char* colour);
    void _start_refresh_task();  // load the saved record, refresh it, apply the new one

    // Label styles of the flat theme: the frame style and the title style.
    struct LabelStyle {
        QString font_family;
        double points = 0;
        bool bold = false;
        QString fg, bg;
    };

    // ---- start-up state
    int dpi_ = 96;
    std::optional<QPixmap> _logo_img;  // 48-pixel header logo
    std::optional<QPixmap> _icon_img;  // 32-pixel window icon
    LabelStyle _frame_style;
    LabelStyle _title_style;

    // ---- runner state
    std::shared_ptr<ChildProcess> proc;
    QString running_name;
    std::shared_ptr<OutputQueue> out_q;
    std::vector<std::weak_ptr<ChildProcess>> _stopped;  // stopped runs whose forced kill is pending
    std::uint64_t _proc_run = 0;   // serial of proc's run; end-of-run items name it
    std::uint64_t _last_run = 0;   // serial of the run started last

    // ---- settings state
    ui_chrome::BoolVar* opt_phone = nullptr;
    ui_chrome::BoolVar* opt_afk = nullptr;
    ui_chrome::BoolVar* opt_login = nullptr;
    ui_chrome::StringVar* safety_var = nullptr;
    ui_chrome::StringVar* pot_style_var = nullptr;
    ui_chrome::StringVar* course_var = nullptr;
    std::optional<QString> _settings_for;  // script the shown panel was built for

    // ---- status state
    std::shared_ptr<std::atomic<bool>> _poll_in_flight = std::make_shared<std::atomic<bool>>(false);
    QPixmap _dot_photo;
    QString _status_text;               // the last poll's result, kept while no header shows it
    const char* _status_colour = nullptr;

    // ---- layout: the widgets other concerns fill in
    bool _main_built = false;
    QWidget* acct_slot = nullptr;
    ui_chrome::ImageCanvas* _dot = nullptr;
    QLabel* status = nullptr;
    ui_chrome::StringVar* script_var = nullptr;
    ui_chrome::RoundDropdown* script_box = nullptr;
    ui_chrome::PlayStopButton* run_btn = nullptr;
    QLabel* run_lbl = nullptr;
    QLabel* refresh_link = nullptr;
    QLabel* settings_hint = nullptr;
    ui_chrome::ScrollPane* settings_scroll = nullptr;
    QWidget* settings_host = nullptr;
    QPlainTextEdit* log = nullptr;
    ui_chrome::RoundScrollbar* log_scroll = nullptr;

    // ---- log tools state
    LogFind* _log_find = nullptr;
    QLabel* _save_link = nullptr;
    bool _saving = false;  // a save's thread is writing
    std::unique_ptr<StopKey> _stop_key;

    // ---- account state
    std::shared_ptr<const mirelune_auth::Session> _account;  // compared by identity
    std::vector<CatalogEntry> listed_scripts;
    QWidget* _login_cover = nullptr;
    QLineEdit* _login_email = nullptr;
    QLineEdit* _login_pass = nullptr;
    QLabel* _login_msg = nullptr;
    std::uint64_t _logout_serial = 0;  // bumped by each logout; stale refreshes are dropped

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace launcher_ship
