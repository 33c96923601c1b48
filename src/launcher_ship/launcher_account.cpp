// The account side of the window: start-up restore, the sign-in cover, applying an account
// (chip, copy and download, script list), the periodic refresh, "Refresh" and logout.
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProxyStyle>
#include <QSet>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <filesystem>
#include <thread>

#include "launcher_ship/account/account_context.h"
#include "launcher_ship/dialogs.h"
#include "launcher_ship/labels.h"
#include "launcher_ship/launcher.h"
#include "launcher_ship/post.h"
#include "launcher_ship/startup.h"
#include "mirelune_auth/auth.h"
#include "ui_chrome/account_chip.h"
#include "ui_chrome/buttons.h"
#include "ui_chrome/dropdown.h"
#include "ui_chrome/fonts.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/variables.h"
#include "ui_chrome/widget_base.h"

namespace launcher_ship {

using namespace ui_chrome;
using mirelune_auth::Session;
using SessionPtr = std::shared_ptr<const Session>;

namespace {

// Converts with QString::fromStdString, which reads the bytes as UTF-8; used here for the auth
// library's emails and error texts.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Every catalog entry's file name, in BOT_ITEMS order; passed to set_script_list, it lists the
// whole catalog.
QStringList all_catalog_files() {
    QStringList files;
    for (const CatalogEntry& e : BOT_ITEMS) files << e.file;
    return files;
}

// Shows "*" for every character of a password entry.
class PasswordStarStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    // Only the password-character hint is answered here. Every other hint goes to the wrapped
    // style, so the entry otherwise draws as that style does.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

// The sign-in cover: fills the window's client area above everything and keeps its column
// centred at 50 % of its width and 45 % of its height.
class LoginCover : public QWidget {
public:
    // The cover filters the window's events so it can follow the window's resizes. It takes the
    // window's rect at once so it covers the window from its first paint. StrongFocus lets the
    // cover itself hold the focus when no entry should.
    explicit LoginCover(QWidget* window) : QWidget(window) {
        set_background(this, BG);
        setFocusPolicy(Qt::StrongFocus);
        window->installEventFilter(this);
        setGeometry(window->rect());
    }
    // The centred column of labels, entries and buttons. It is null until _build_login_cover sets
    // it after construction, which is why place_column checks it.
    QWidget* column = nullptr;

    // Sizes the column to its hint (at least its minimum hint) and puts its centre at those
    // fractions. For example, a 400 x 300 column in a 1000 x 800 cover lands at x = 500 - 200 =
    // 300 and y = 360 - 150 = 210.
    void place_column() {
        if (!column) return;
        column->adjustSize();
        const QSize s = column->sizeHint().expandedTo(column->minimumSizeHint());
        column->resize(s);
        column->move(static_cast<int>(width() * 0.5 - s.width() / 2.0),
                     static_cast<int>(height() * 0.45 - s.height() / 2.0));
    }

protected:
    // Follows the window's size, not the cover's own. It returns false so that the window still
    // handles its own resize.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Resize)
            setGeometry(static_cast<QWidget*>(watched)->rect());
        return false;
    }
    // Re-centres the column after every geometry change, including the one the filter sets.
    void resizeEvent(QResizeEvent*) override { place_column(); }

    // Tab and Shift+Tab go round the cover's own entries. The window's focus chain would lead
    // on to the controls beneath it, out of sight, where keys would type into the hidden log.
    bool focusNextPrevChild(bool next) override {
        // Hiding the cover with the focus in it asks it where the focus goes: out, as usual.
        if (!isVisible()) return QWidget::focusNextPrevChild(next);
        // Walks the focus chain from the cover round to itself. It keeps only the cover's own
        // visible, enabled descendants that accept Tab, in chain order.
        QList<QWidget*> stops;
        for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
            if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() &&
                (w->focusPolicy() & Qt::TabFocus))
                stops << w;
        if (stops.isEmpty()) return true;  // nowhere to go, but never beneath the cover
        // Gives -1 when the focus is on the cover itself rather than on one of its entries.
        const qsizetype at = stops.indexOf(QApplication::focusWidget());
        const qsizetype n = stops.size();
        // With no stop focused, Tab goes to the first stop and Shift+Tab to the last. Otherwise,
        // adding n - 1 modulo n steps back one: with n = 3 and at = 0, Shift+Tab gives (0 + 2) % 3
        // = 2, the last stop.
        const qsizetype to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
        stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
};

// `wrap` > 0: wrapped at that many pixels.
QLabel* cover_label(QWidget* parent, const QString& text, const char* colour, double points,
                    bool bold, int wrap = 0) {
    // A positive wrap picks a label that wraps at that width; zero or less picks a plain one.
    QLabel* l = wrap > 0 ? new WrappedLabel(text, parent, wrap) : new PlainLabel(text, parent);
    l->setFont(make_font(FONT_UI, points, bold));
    // The background is set to BG too, so the label blends into the cover around it.
    l->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(colour, BG));
    return l;
}

QLineEdit* cover_entry(QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setFont(make_font(FONT_UI, 11, false));
    e->setFrame(false);
    e->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: none; "
                                    "padding: 8px 0px; }")
                         .arg(PANEL, FG));
    // The palette repeats the stylesheet's colours for the text and the entry's base.
    QPalette pal = e->palette();
    pal.setColor(QPalette::Text, QColor(FG));  // also the insertion cursor
    pal.setColor(QPalette::Base, QColor(PANEL));
    e->setPalette(pal);
    // 32 characters of the entry's font wide, as a character-cell entry would be.
    e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 32);
    return e;
}

}  // namespace

// ---- start-up

void Launcher::_setup_account() {
    // Without a configured account server, only the cover is shown, with its reason. No restore is
    // tried, and the main window waits for an applied account.
    const auto& ctx = account_context();
    if (!mirelune_auth::configured(ctx)) {
        _build_login_cover(QStringLiteral("Account server is not configured."));
        return;
    }
    // The one network wait of construction. Begun by main, it runs while the main window, which
    // a saved session most likely needs, is built.
    auto begun = take_begun_restore();
    // With a restore begun by main, the main window is built before the wait. Without one, the
    // restore below runs here on the UI thread, and the window is built only if an account is
    // applied.
    if (begun) _ensure_main_ui();
    std::optional<Session> saved;
    try {
        // Any exception from the wait or the restore counts as no saved session.
        saved = begun ? begun->get() : mirelune_auth::restore(ctx);
    } catch (const std::exception&) {
        saved.reset();
    }
    // A session whose access token is empty counts as none and shows the cover.
    if (saved && !saved->access_token.empty())
        _apply_account(std::make_shared<const Session>(*saved));
    else
        _build_login_cover();
}

// ---- applying an account

void Launcher::_apply_account(std::shared_ptr<const mirelune_auth::Session> session) {
    // The window, the current account and the chip are all set before the download starts, so the
    // chip appears at once.
    _ensure_main_ui();
    _account = session;
    _paint_account_chip();
    // A null session gives an empty token.
    const std::string token = session ? session->access_token : std::string();
    const mirelune_auth::Context ctx = account_context();
    const std::filesystem::path data = ROOT / "data";
    QPointer<Launcher> guard(this);
    // Seeding and the script download run on a detached thread. The thread holds copies of the
    // token, context and path and only a QPointer to the window. Its outcome, ok with the error
    // text, is handed to finish_sync on the UI thread through post_to_ui.
    std::thread([guard, session, token, ctx, data] {
        bool ok = false;
        std::string err;
        try {
            mirelune_auth::seed_runtime_data(data, ctx);
            const mirelune_auth::SyncResult r = mirelune_auth::sync_script_files(token, ctx);
            ok = r.ok;
            err = r.error;
        } catch (const std::exception& e) {
            err = e.what();
        }
        post_to_ui(guard, [guard, session, ok, err] {
            guard->finish_sync(session, ok, qs(err));
        });
    }).detach();
}

void Launcher::finish_sync(std::shared_ptr<const mirelune_auth::Session> session, bool ok,
                           const QString& err) {
    // Compares the session pointers, not their contents: each _apply_account stores a new pointer
    // and logout clears it. A download whose session is no longer current is dropped whole, so no
    // dialog appears for it.
    if (!session || session != _account) return;  // another record applied, or logged out
    // The catalogs are reloaded and listed in full whether or not the download succeeded; only the
    // error dialog below depends on ok.
    reload_catalogs();
    set_script_list(all_catalog_files());
    if (_login_cover) {
        QWidget* focus = QApplication::focusWidget();
        // This is measured before hide(), because hiding the cover moves the focus out of it.
        const bool had_focus = focus && (focus == _login_cover || _login_cover->isAncestorOf(focus));
        // deleteLater frees the cover on a later turn of the event loop, while hide() takes it out
        // of sight and out of the focus chain now.
        _login_cover->deleteLater();
        _login_cover->hide();
        // The focus must not stay on the hidden cover: the window takes it, and Tab goes on
        // from there to its first control.
        if (had_focus) setFocus(Qt::OtherFocusReason);
        // With these cleared, _submit_login and _set_login_message find no entries to act on until
        // a new cover is built.
        _login_cover = nullptr;
        _login_email = nullptr;
        _login_pass = nullptr;
        _login_msg = nullptr;
    }
    if (!ok)
        dialogs().error(this, QStringLiteral("Download failed"),
                        err.isEmpty() ? QStringLiteral("Could not download scripts.") : err);
}

// The list keeps the catalog's order and labels, not the order of file_names. Names not in the
// catalog are ignored, and a duplicate counts once. For example, {b, a} with catalog a, b, c lists
// a then b.
void Launcher::set_script_list(const QStringList& file_names) {
    const QSet<QString> wanted(file_names.begin(), file_names.end());
    listed_scripts.clear();
    QStringList labels;
    for (const CatalogEntry& e : BOT_ITEMS) {
        if (!wanted.contains(e.file)) continue;
        listed_scripts.push_back(e);
        labels << e.label;
    }
    script_box->set_values(labels);
    // Passes force = false, whereas _refresh_lists passes true.
    _refresh_script_settings(false);
}

void Launcher::_paint_account_chip() {
    // Hides and queues the deletion of every direct child of the slot, the old chip included. With
    // no account, the slot is left empty.
    for (QWidget* child : acct_slot->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->deleteLater();
    }
    if (!_account) return;
    const QString email = qs(_account->email);
    // The chip's letter is the email's first character in upper case, or "?" for an empty email.
    const QString letter = email.isEmpty() ? QStringLiteral("?") : first_character(email).toUpper();
    // The chip's callback is the logout, which still asks for confirmation first.
    auto* chip = new AccountChip(acct_slot, letter, [this] { _logout_account(); }, 34);
    if (acct_slot->layout()) acct_slot->layout()->addWidget(chip);
    chip->show();
}

// ---- refresh

void Launcher::_start_refresh_task() {
    const mirelune_auth::Context ctx = account_context();
    // The logout serial is captured at the start. If a logout happens before the result arrives,
    // the serial differs and the refresh is ignored, even when a new sign-in followed it.
    const std::uint64_t serial = _logout_serial;
    QPointer<Launcher> guard(this);
    std::thread([guard, ctx, serial] {
        try {
            // Refreshes the session saved on disk, not the one in memory. With no saved session,
            // or a failed refresh, nothing is posted.
            const std::optional<Session> saved = mirelune_auth::load_session(ctx);
            if (!saved) return;
            const mirelune_auth::RefreshResult r = mirelune_auth::refresh(*saved, ctx);
            if (!r.ok || !r.session) return;
            auto fresh = std::make_shared<const Session>(*r.session);
            post_to_ui(guard, [guard, fresh, serial] {
                Launcher* w = guard.data();
                // A refresh that ends after logout must not sign the user back in.
                if (w->_logout_serial != serial || !w->_account) return;
                // Applying the fresh session replaces _account, so a download still running for
                // the previous session is dropped in finish_sync, and a new download starts.
                w->_apply_account(fresh);
            });
        } catch (const std::exception&) {
            // A failed refresh ends without a sign; the next tick tries again.
        }
    }).detach();
}

// Re-arms itself every 20 seconds for as long as the window lives. It starts a refresh only while
// an account is applied.
void Launcher::_refresh_account() {
    if (_account) _start_refresh_task();
    QTimer::singleShot(20000, this, &Launcher::_refresh_account);
}

void Launcher::_refresh_lists() {
    // The chosen label is read before the list is rebuilt and set back only if it is still listed.
    // A refresh therefore keeps the choice whenever it can.
    const QString remembered = script_var->get();
    reload_catalogs();
    // Without an account, the list becomes empty.
    set_script_list(_account ? all_catalog_files() : QStringList());
    for (const CatalogEntry& e : listed_scripts) {
        if (e.label == remembered) {
            script_var->set(remembered);
            break;
        }
    }
    _refresh_script_settings(true);
    // The log line counts the listed scripts, for example "Refreshed lists · 12 scripts".
    _append(QStringLiteral("Refreshed lists \u00b7 %1 scripts\n").arg(listed_scripts.size()));
    if (_account) _start_refresh_task();
}

// ---- logout

void Launcher::_logout_account() {
    // Nothing changes if the user declines. The saved session and the script cache are cleared
    // before the state held in memory.
    if (!dialogs().yes_no(this, QStringLiteral("Log out"), QStringLiteral("Log out of MireluneBOT?")))
        return;
    const auto& ctx = account_context();
    mirelune_auth::clear_session(ctx);
    mirelune_auth::clear_script_cache(ctx);
    // Bumping the serial makes running refreshes drop their result; resetting _account makes
    // running downloads drop theirs in finish_sync.
    ++_logout_serial;
    _account.reset();
    set_script_list({});
    _paint_account_chip();
    _build_login_cover();
}

// ---- the sign-in cover

void Launcher::_build_login_cover(const QString& hint) {
    // A cover already shown is replaced, together with any text typed into its entries, so only
    // one cover is current.
    if (_login_cover) {
        _login_cover->hide();
        _login_cover->deleteLater();
        _login_cover = nullptr;
    }
    auto* cover = new LoginCover(this);
    _login_cover = cover;

    // The column runs top to bottom: title, hint, the email and password entries with their
    // labels, the message line, the buttons and a note.
    auto* column = make_frame(cover, BG);
    cover->column = column;
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    col->addWidget(cover_label(column, QStringLiteral("MireluneBOT"), FG, 18, true));
    col->addSpacing(4);
    col->addWidget(cover_label(column, QStringLiteral("Log in with the same account as the website."),
                               MUTED, 9, true));
    col->addSpacing(16);
    col->addWidget(cover_label(column, QStringLiteral("Email or username"), MUTED, 9, true));
    col->addSpacing(4);
    _login_email = cover_entry(column);
    col->addWidget(_login_email);
    col->addSpacing(10);
    col->addWidget(cover_label(column, QStringLiteral("Password"), MUTED, 9, true));
    col->addSpacing(4);
    _login_pass = cover_entry(column);
    _login_pass->setEchoMode(QLineEdit::Password);
    // The wrapped Fusion style draws the entry, and the proxy masks the password with "*".
    // Parenting the style to the entry ties their lifetimes, since setStyle does not take
    // ownership.
    auto* stars = new PasswordStarStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    stars->setParent(_login_pass);
    _login_pass->setStyle(stars);
    col->addWidget(_login_pass);
    col->addSpacing(12);
    // The message line wraps at 320 px and starts with the hint, which is empty by default.
    _login_msg = cover_label(column, hint, BAD, 9, true, 320);
    // Empty, the line is as tall as one line of text (as QLabel measures it), so the column does
    // not move when a message appears.
    _login_msg->setMinimumHeight(
        QFontMetrics(_login_msg->font())
            .boundingRect(QRect(0, 0, 320, 2000), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                          QStringLiteral("X"))
            .height());
    col->addWidget(_login_msg);
    col->addSpacing(10);

    auto* buttons = make_frame(column, BG);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new PillButton(buttons, QStringLiteral("Log in"), [this] { _submit_login(); },
                                  ACCENT_DEEP, ACCENT, "#ffffff", 140, 44));
    row->addSpacing(8);
    row->addWidget(new PillButton(buttons, QStringLiteral("Google"), [this] { _submit_google(); },
                                  "#1a2438", LINE, FG, 120, 44));
    row->addStretch(1);
    col->addWidget(buttons);
    col->addSpacing(12);
    col->addWidget(cover_label(column, QStringLiteral("Google opens the browser. Same account as the website."),
                               MUTED, 8, true));

    // Return in the email entry moves on to the password, and Return there submits, as the Log in
    // button does.
    QObject::connect(_login_email, &QLineEdit::returnPressed, _login_pass,
                     [pass = _login_pass] { pass->setFocus(); });
    QObject::connect(_login_pass, &QLineEdit::returnPressed, this, [this] { _submit_login(); });

    // The column is placed here, after it is filled, because the constructor's resize ran while
    // the column was still null.
    cover->setGeometry(rect());
    cover->place_column();
    // Raised above the main window's parts, which may have been built already.
    cover->raise();
    cover->show();
    cover->setFocus();  // no entry holds the keyboard focus when the cover appears
}

// A null colour keeps the current colour. The column is re-centred because a longer message can
// change its height.
void Launcher::_set_login_message(const QString& text, const char* colour) {
    if (!_login_msg) return;
    _login_msg->setText(text);
    if (colour)
        _login_msg->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(colour, BG));
    if (_login_cover) static_cast<LoginCover*>(_login_cover)->place_column();
}

void Launcher::_submit_login() {
    const auto& ctx = account_context();
    if (!mirelune_auth::configured(ctx)) {
        _set_login_message(QStringLiteral("Account server is not configured."), nullptr);
        return;
    }
    // Does nothing when no cover is shown.
    if (!_login_email || !_login_pass) return;
    // The email is trimmed, while the password is sent exactly as typed.
    const std::string email = _login_email->text().trimmed().toStdString();
    const std::string password = _login_pass->text().toStdString();
    _set_login_message(QStringLiteral("Signing in\u2026"), MUTED);
    const mirelune_auth::Context task_ctx = ctx;
    QPointer<Launcher> guard(this);
    // The sign-in runs on a detached thread with copies of the credentials. Its result, or an
    // exception's message turned into a failed result, goes to _login_done on the UI thread.
    std::thread([guard, email, password, task_ctx] {
        mirelune_auth::LoginResult r;
        try {
            r = mirelune_auth::login(email, password, task_ctx);
        } catch (const std::exception& e) {
            r = mirelune_auth::LoginResult{false, e.what(), std::nullopt};
        }
        post_to_ui(guard, [guard, r] {
            guard->_login_done(r.ok, qs(r.error), r.session);
        });
    }).detach();
}

void Launcher::_submit_google() {
    const auto& ctx = account_context();
    if (!mirelune_auth::configured(ctx)) {
        _set_login_message(QStringLiteral("Account server is not configured."), nullptr);
        return;
    }
    _set_login_message(QStringLiteral("Complete Google sign-in in the browser\u2026"), MUTED);
    const mirelune_auth::Context task_ctx = ctx;
    // The browser opener is obtained on the UI thread and carried into the worker.
    const mirelune_auth::BrowserOpener opener = browser_opener();
    QPointer<Launcher> guard(this);
    std::thread([guard, task_ctx, opener] {
        mirelune_auth::LoginResult r;
        try {
            r = mirelune_auth::login_with_google(opener, task_ctx);
        } catch (const std::exception& e) {
            r = mirelune_auth::LoginResult{false, e.what(), std::nullopt};
        }
        post_to_ui(guard, [guard, r] {
            guard->_login_done(r.ok, qs(r.error), r.session);
        });
    }).detach();
}

void Launcher::_login_done(bool ok, const QString& err,
                           const std::optional<mirelune_auth::Session>& session) {
    // A failure keeps the cover and shows the error text, or a generic line when it is empty. A
    // success applies the account, and the cover is removed when its download ends.
    if (!ok || !session) {
        if (_login_cover)
            _set_login_message(err.isEmpty() ? QStringLiteral("Could not log in.") : err, BAD);
        return;
    }
    _apply_account(std::make_shared<const Session>(*session));
}

// ---- the runner's step for a script file that is not in the cache yet

bool Launcher::_fetch_missing_script(const QString& path) {
    // Runs the same seed and sync as _apply_account, but on the UI thread, using the current
    // account's token or an empty one.
    const std::string token = _account ? _account->access_token : std::string();
    const auto& ctx = account_context();
    mirelune_auth::SyncResult r;
    try {
        mirelune_auth::seed_runtime_data(ROOT / "data", ctx);
        r = mirelune_auth::sync_script_files(token, ctx);  // the UI waits here, as intended
    } catch (const std::exception& e) {
        r = mirelune_auth::SyncResult{false, e.what()};
    }
    const QString title = QStringLiteral("Download failed");
    // A failed sync shows its error, or a generic line when empty, and returns false.
    if (!r.ok) {
        dialogs().error(this, title,
                        r.error.empty() ? QStringLiteral("Could not download scripts.") : qs(r.error));
        return false;
    }
    std::error_code ec;
    // After a successful sync, the file must now exist as a regular file. The error_code form
    // reports a failing check as false instead of throwing.
    if (!std::filesystem::is_regular_file(std::filesystem::path(path.toStdU16String()), ec)) {
        dialogs().error(this, title,
                        QStringLiteral("%1 is not among your account's scripts.")
                            .arg(QString::fromStdU16String(
                                std::filesystem::path(path.toStdU16String()).filename().u16string())));
        return false;
    }
    // True only when the download succeeded and the file is in place.
    return true;
}

}  // namespace launcher_ship
