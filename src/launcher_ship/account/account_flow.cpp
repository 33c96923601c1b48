#include <QApplication>
#include <QClipboard>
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
#include <utility>

#include "launcher_ship/account/account_flow.h"
#include "launcher_ship/catalog.h"
#include "launcher_ship/dialogs.h"
#include "launcher_ship/labels.h"
#include "launcher_ship/post.h"
#include "launcher_ship/startup.h"
#include "launcher_ship/tab_order.h"
#include "mirelune_auth/auth.h"
#include "mirelune_auth/google.h"
#include "mirelune_auth/upkeep.h"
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

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// Shows "*" for every character of a password entry.
class PasswordStarStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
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
    explicit LoginCover(QWidget* window) : QWidget(window) {
        set_background(this, BG);
        setFocusPolicy(Qt::StrongFocus);
        window->installEventFilter(this);
        setGeometry(window->rect());
    }
    QWidget* column = nullptr;

    void place_column() {
        if (!column) return;
        column->adjustSize();
        const QSize s = column->sizeHint().expandedTo(column->minimumSizeHint());
        column->resize(s);
        column->move(static_cast<int>(width() * 0.5 - s.width() / 2.0),
                     static_cast<int>(height() * 0.45 - s.height() / 2.0));
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Resize)
            setGeometry(static_cast<QWidget*>(watched)->rect());
        return false;
    }
    void resizeEvent(QResizeEvent*) override { place_column(); }

    // Tab and Shift+Tab go round the cover's own entries. The window's focus chain would lead
    // on to the controls beneath it, out of sight, where keys would type into the hidden log.
    bool focusNextPrevChild(bool next) override {
        // Hiding the cover with the focus in it asks it where the focus goes: out, as usual.
        if (!isVisible()) return QWidget::focusNextPrevChild(next);
        QList<QWidget*> stops;
        for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
            if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() &&
                (w->focusPolicy() & Qt::TabFocus))
                stops << w;
        if (stops.isEmpty()) return true;  // nowhere to go, but never beneath the cover
        const qsizetype at = stops.indexOf(QApplication::focusWidget());
        const qsizetype n = stops.size();
        const qsizetype to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
        stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
};

// `wrap` > 0: wrapped at that many pixels.
QLabel* cover_label(QWidget* parent, const QString& text, const char* colour, double points,
                    bool bold, int wrap = 0) {
    QLabel* l = wrap > 0 ? new WrappedLabel(text, parent, wrap) : new PlainLabel(text, parent);
    l->setFont(make_font(FONT_UI, points, bold));
    l->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(colour, BG));
    return l;
}

QLineEdit* cover_entry(QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setFont(make_font(FONT_UI, 11, false));
    e->setFrame(false);
    // 8 px above and below the text, 10 px at its sides, so it does not touch the field's edge.
    e->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: none; "
                                    "padding: 8px 10px; }")
                         .arg(PANEL, FG));
    QPalette pal = e->palette();
    pal.setColor(QPalette::Text, QColor(FG));  // also the insertion cursor
    pal.setColor(QPalette::Base, QColor(PANEL));
    e->setPalette(pal);
    // 32 characters of the entry's font wide, as a character-cell entry would be, besides its
    // padding.
    e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 32 + 2 * 10);
    return e;
}

}  // namespace

AccountFlow::AccountFlow(QWidget* window, LauncherEnvironment env)
    : QObject(window),
      window_(window),
      env_(std::move(env)),
      upkeep_(std::make_shared<mirelune_auth::SessionUpkeep>(env_.account, mirelune_auth::unix_now,
                                                             mirelune_auth::SessionUpkeep::Random{},
                                                             env_.download)) {
    setObjectName(QStringLiteral("account_flow"));
}

AccountFlow::~AccountFlow() = default;

// ---- start-up

void AccountFlow::setup() {
    const auto& ctx = env_.account;
    if (!mirelune_auth::configured(ctx)) {
        show_cover(QString::fromLatin1(mirelune_auth::NOT_CONFIGURED));
        return;
    }
    // The saved record is applied as it is, without a request: the first tick, in the
    // background, renews it if it nears its end and then downloads.
    std::optional<Session> saved;
    try {
        saved = mirelune_auth::load_session(ctx);
    } catch (const std::exception&) {
        saved.reset();
    }
    if (saved && !saved->access_token.empty())
        apply(std::make_shared<const Session>(*saved));
    else
        show_cover();
}

// ---- applying an account

void AccountFlow::apply(std::shared_ptr<const mirelune_auth::Session> session) {
    emit main_ui_needed();
    session_ = session;
    paint_chip();
    start_tick(true);
}

void AccountFlow::start_tick(bool seed) {
    if (!session_) return;
    ++tick_serial_;
    tick_running_ = true;
    const std::uint64_t serial = tick_serial_;
    const SessionPtr held = session_;
    const std::shared_ptr<mirelune_auth::SessionUpkeep> upkeep = upkeep_;
    const mirelune_auth::Context ctx = env_.account;
    const std::filesystem::path data = env_.root / "data";
    QPointer<AccountFlow> guard(this);
    std::thread([guard, held, upkeep, ctx, data, seed, serial] {
        mirelune_auth::UpkeepReport report;
        report.session = *held;
        try {
            if (seed) mirelune_auth::seed_runtime_data(data, ctx);
            report = upkeep->tick(*held);
            if (report.session_changed && !seed) mirelune_auth::seed_runtime_data(data, ctx);
        } catch (const std::exception& e) {
            report.download_ran = true;
            report.sync = mirelune_auth::SyncResult{false, e.what()};
        }
        post_to_ui(guard,
                   [guard, held, report, serial] { guard->tick_done(held, report, serial); });
    }).detach();
}

void AccountFlow::tick_done(SessionPtr held, const mirelune_auth::UpkeepReport& report,
                            std::uint64_t serial) {
    if (serial == tick_serial_) tick_running_ = false;
    if (!held || held != session_) return;  // another record applied, or logged out
    if (report.signed_out) {
        // Logged out in another launcher of this settings folder (they share one session):
        // this one follows, as its own logout would, but with nothing left to delete.
        sign_out_here();
        return;
    }
    if (report.session_changed) {
        session_ = std::make_shared<const Session>(report.session);
        paint_chip();
    }
    if (!report.download_ran) {
        // Held back after a 429 or 503; the first download of a sign-in still lifts the cover.
        if (cover_) finish_sync(session_, true, {});
        return;
    }
    // A server that limits requests is waited for, not reported.
    const bool ok = report.sync.ok || report.download_limited();
    finish_sync(session_, ok, qs(report.sync.error));
}

void AccountFlow::finish_sync(std::shared_ptr<const mirelune_auth::Session> session, bool ok,
                              const QString& err) {
    if (!session || session != session_) return;  // another record applied, or logged out
    reload_catalogs();
    emit scripts_synced();
    if (cover_) {
        QWidget* focus = QApplication::focusWidget();
        const bool had_focus = focus && (focus == cover_ || cover_->isAncestorOf(focus));
        cover_->deleteLater();
        cover_->hide();
        // The focus must not stay on the hidden cover: the window takes it, and Tab goes on
        // from there to its first control.
        if (had_focus) window_->setFocus(Qt::OtherFocusReason);
        cancel_google();  // signed in another way meanwhile
        cover_ = nullptr;
        email_ = nullptr;
        pass_ = nullptr;
        message_ = nullptr;
        google_button_ = nullptr;
        google_address_ = nullptr;
        run_notice_ = nullptr;
    }
    if (!ok)
        show_download_error(err.isEmpty() ? QStringLiteral("Could not download scripts.") : err);
}

void AccountFlow::show_download_error(const QString& text) {
    // A failure that repeats at every tick is one dialog, not a pile of them; a new failure
    // takes the place of the one on screen.
    if (download_error_ && download_error_text_ == text) return;
    if (download_error_) download_error_->close();
    download_error_text_ = text;
    download_error_ = dialogs().open_error(window_, QStringLiteral("Download failed"), text);
}

void AccountFlow::paint_chip() {
    const QString email = session_ ? qs(session_->email) : QString();
    const QString letter = email.isEmpty() ? QStringLiteral("?") : first_character(email).toUpper();
    // A refresh that changes nothing the chip shows keeps it, and an open menu is never closed
    // under the user's pointer by one.
    if (chip_ && session_ && (chip_->letter() == letter || chip_->is_open())) return;
    for (QWidget* child : chip_slot_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->deleteLater();
    }
    chip_ = nullptr;
    if (!session_) return;
    auto* chip = new AccountChip(
        chip_slot_, letter, [this] { logout(); }, 34);
    chip->setObjectName(QStringLiteral("account_chip"));
    if (chip_slot_->layout()) chip_slot_->layout()->addWidget(chip);
    chip->show();
    chip_ = chip;
    order_window_tabs(window_);  // made after the window: first in reading order, not last
}

// ---- the tick

void AccountFlow::start_refresh_timer() {
    QTimer::singleShot(20000, this, &AccountFlow::refresh_tick);
}

void AccountFlow::refresh_tick() {
    // A tick still under way (a slow server) is not joined by another.
    if (session_ && !tick_running_) start_tick(false);
    QTimer::singleShot(20000, this, &AccountFlow::refresh_tick);
}

void AccountFlow::refresh_now() {
    if (session_ && !tick_running_) start_tick(false);
}

// ---- logout

void AccountFlow::logout() {
    if (!dialogs().yes_no(window_, QStringLiteral("Log out"),
                          QStringLiteral("Log out of MireluneBOT?")))
        return;
    const auto& ctx = env_.account;
    // A logout that leaves the tokens or the account's scripts behind says so and stays signed
    // in, so that the user can try again rather than believe them gone.
    if (const std::string err = mirelune_auth::sign_out(ctx); !err.empty()) {
        dialogs().error(window_, QStringLiteral("Log out"),
                        QStringLiteral("Could not sign out: %1").arg(qs(err)));
        return;
    }
    sign_out_here();
}

void AccountFlow::sign_out_here() {
    session_.reset();
    if (download_error_) download_error_->close();
    emit logged_out();
    paint_chip();
    show_cover();
}

// ---- the sign-in cover

void AccountFlow::show_cover(const QString& hint) {
    cancel_google();
    google_button_ = nullptr;
    google_address_ = nullptr;
    run_notice_ = nullptr;
    if (cover_) {
        cover_->hide();
        cover_->deleteLater();
        cover_ = nullptr;
    }
    auto* cover = new LoginCover(window_);
    cover->setObjectName(QStringLiteral("login_cover"));
    cover_ = cover;

    auto* column = make_frame(cover, BG);
    cover->column = column;
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    col->addWidget(cover_label(column, QStringLiteral("MireluneBOT"), FG, 18, true));
    col->addSpacing(4);
    col->addWidget(cover_label(
        column, QStringLiteral("Log in with the same account as the website."), MUTED, 9, true));
    col->addSpacing(16);
    QLabel* email_caption =
        cover_label(column, QStringLiteral("Email or username"), MUTED, 9, true);
    col->addWidget(email_caption);
    col->addSpacing(4);
    email_ = cover_entry(column);
    email_caption->setBuddy(email_);  // the field's name for assistive tools
    email_->setObjectName(QStringLiteral("login_email"));
    col->addWidget(email_);
    col->addSpacing(10);
    QLabel* pass_caption = cover_label(column, QStringLiteral("Password"), MUTED, 9, true);
    col->addWidget(pass_caption);
    col->addSpacing(4);
    pass_ = cover_entry(column);
    pass_caption->setBuddy(pass_);
    pass_->setObjectName(QStringLiteral("login_password"));
    pass_->setEchoMode(QLineEdit::Password);
    auto* stars = new PasswordStarStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    stars->setParent(pass_);
    pass_->setStyle(stars);
    col->addWidget(pass_);
    col->addSpacing(12);
    message_ = cover_label(column, hint, BAD, 9, true, 320);
    message_->setObjectName(QStringLiteral("login_message"));
    // Empty, the line is as tall as one line of text (as QLabel measures it), so the column does
    // not move when a message appears.
    message_->setMinimumHeight(QFontMetrics(message_->font())
                                   .boundingRect(QRect(0, 0, 320, 2000),
                                                 Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                                                 QStringLiteral("X"))
                                   .height());
    col->addWidget(message_);
    col->addSpacing(10);

    // Shown while Google's sign-in waits without a browser: the address to open by hand, as
    // text to select, and a link that copies it.
    auto* address = make_frame(column, BG);
    address->setObjectName(QStringLiteral("google_address"));
    auto* arow = new QHBoxLayout(address);
    arow->setContentsMargins(0, 0, 0, 10);
    arow->setSpacing(0);
    auto* address_text = cover_entry(address);
    address_text->setObjectName(QStringLiteral("google_address_text"));
    address_text->setReadOnly(true);
    address_text->setFont(make_font(FONT_UI, 9, false));
    address_text->setMinimumWidth(0);
    address_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    address_text->setToolTip(QStringLiteral("The sign-in address"));
    address_text->setAccessibleName(QStringLiteral("The sign-in address"));
    arow->addWidget(address_text, 1);
    arow->addSpacing(10);
    auto* copy = make_link(address, QStringLiteral("Copy"), [address_text] {
        QGuiApplication::clipboard()->setText(address_text->text());
    });
    copy->setObjectName(QStringLiteral("google_address_copy"));
    copy->setToolTip(QStringLiteral("Copy the sign-in address"));
    arow->addWidget(copy, 0, Qt::AlignVCenter);
    address->hide();
    col->addWidget(address);
    google_address_ = address;

    auto* buttons = make_frame(column, BG);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* login = new PillButton(
        buttons, QStringLiteral("Log in"), [this] { submit_login(); }, ACCENT_DEEP, ACCENT, WHITE,
        140, 44);
    login->setObjectName(QStringLiteral("login_button"));
    login->setToolTip(QStringLiteral("Log in with this email and password"));
    row->addWidget(login);
    row->addSpacing(8);
    auto* google = new PillButton(
        buttons, QStringLiteral("Google"), [this] { submit_google(); }, SECONDARY, LINE, FG, 120,
        44);
    google->setObjectName(QStringLiteral("google_button"));
    google_button_ = google;
    google->setToolTip(QStringLiteral("Log in with Google in the browser"));
    row->addWidget(google);
    row->addStretch(1);
    col->addWidget(buttons);
    col->addSpacing(12);
    col->addWidget(cover_label(
        column, QStringLiteral("Google opens the browser. Same account as the website."), MUTED, 8,
        true));

    // A script that still runs after logout is not hidden: its name and a way to stop it.
    auto* notice = make_frame(column, BG);
    notice->setObjectName(QStringLiteral("run_notice"));
    auto* nrow = new QHBoxLayout(notice);
    nrow->setContentsMargins(0, 16, 0, 0);
    nrow->setSpacing(0);
    auto* running = cover_label(notice, QString(), RUN, 9, true);
    running->setObjectName(QStringLiteral("run_notice_text"));
    nrow->addWidget(running);
    nrow->addSpacing(10);
    auto* stop = make_link(notice, QStringLiteral("Stop"), [this] { emit stop_asked(); });
    stop->setObjectName(QStringLiteral("run_notice_stop"));
    nrow->addWidget(stop);
    nrow->addStretch(1);
    // Its room is kept while it is hidden, so the column stays where it is when it comes or goes.
    QSizePolicy keep = notice->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    notice->setSizePolicy(keep);
    notice->hide();
    col->addWidget(notice);
    run_notice_ = notice;

    QObject::connect(email_, &QLineEdit::returnPressed, pass_,
                     [pass = pass_] { pass->setFocus(); });
    QObject::connect(pass_, &QLineEdit::returnPressed, this, [this] { submit_login(); });

    cover->setGeometry(window_->rect());
    cover->place_column();
    cover->raise();
    cover->show();
    cover->setFocus();  // no entry holds the keyboard focus when the cover appears
    emit cover_raised();
}

void AccountFlow::show_run_notice(const QString& running_name) {
    if (!run_notice_) return;
    if (auto* text = run_notice_->findChild<QLabel*>(QStringLiteral("run_notice_text")))
        text->setText(QStringLiteral("%1 is still running.").arg(running_name));
    run_notice_->setVisible(!running_name.isEmpty());
    if (cover_) static_cast<LoginCover*>(cover_)->place_column();
}

void AccountFlow::set_message(const QString& text, const char* colour) {
    if (!message_) return;
    message_->setText(text);
    if (colour)
        message_->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(colour, BG));
    if (cover_) static_cast<LoginCover*>(cover_)->place_column();
}

void AccountFlow::submit_login() {
    const auto& ctx = env_.account;
    if (!mirelune_auth::configured(ctx)) {
        set_message(QString::fromLatin1(mirelune_auth::NOT_CONFIGURED), nullptr);
        return;
    }
    if (!email_ || !pass_) return;
    const std::string email = email_->text().trimmed().toStdString();
    const std::string password = pass_->text().toStdString();
    set_message(QStringLiteral("Signing in\u2026"), MUTED);
    const mirelune_auth::Context task_ctx = ctx;
    QPointer<AccountFlow> guard(this);
    std::thread([guard, email, password, task_ctx] {
        mirelune_auth::LoginResult r;
        try {
            r = mirelune_auth::login(email, password, task_ctx);
        } catch (const std::exception& e) {
            r = mirelune_auth::LoginResult{false, e.what(), std::nullopt};
        }
        post_to_ui(guard, [guard, r] { guard->login_done(r.ok, qs(r.error), r.session); });
    }).detach();
}

void AccountFlow::submit_google() {
    // While a sign-in waits for the browser the button reads "Cancel".
    if (google_cancel_) {
        cancel_google();
        set_message(QString(), nullptr);
        return;
    }
    const auto& ctx = env_.account;
    if (!mirelune_auth::configured(ctx)) {
        set_message(QString::fromLatin1(mirelune_auth::NOT_CONFIGURED), nullptr);
        return;
    }
    set_message(QStringLiteral("Complete Google sign-in in the browser\u2026"), MUTED);
    const auto cancel = std::make_shared<mirelune_auth::GoogleCancel>();
    google_cancel_ = cancel;
    if (google_button_) {
        google_button_->set_text(QStringLiteral("Cancel"));
        google_button_->setToolTip(QStringLiteral("Stop waiting for the browser"));
    }
    const mirelune_auth::Context task_ctx = ctx;
    QPointer<AccountFlow> guard(this);
    // Without a browser the wait goes on: the address is shown, to be opened by hand.
    const mirelune_auth::BrowserOpener opener = [guard, cancel,
                                                 launch = env_.browser](const std::string& url) {
        bool started = false;
        try {
            started = launch && launch(url);
        } catch (const std::exception&) {
        }
        if (started) return;
        post_to_ui(guard, [guard, cancel, address = qs(url)] {
            if (guard->google_cancel_ == cancel) guard->show_google_address(address);
        });
    };
    std::thread([guard, task_ctx, opener, cancel] {
        mirelune_auth::LoginResult r;
        try {
            r = mirelune_auth::login_with_google(opener, task_ctx, mirelune_auth::GOOGLE_WAIT,
                                                 cancel);
        } catch (const std::exception& e) {
            r = mirelune_auth::LoginResult{false, e.what(), std::nullopt};
        }
        post_to_ui(guard, [guard, r, cancel] {
            // A cancelled wait, or one another press has replaced, says nothing.
            if (guard->google_cancel_ != cancel) return;
            guard->cancel_google();
            guard->login_done(r.ok, qs(r.error), r.session);
        });
    }).detach();
}

void AccountFlow::show_google_address(const QString& address) {
    if (!google_address_) return;
    set_message(
        QStringLiteral("No browser could be opened. Open this address in a browser to sign in:"),
        BAD);
    if (auto* field =
            google_address_->findChild<QLineEdit*>(QStringLiteral("google_address_text"))) {
        field->setText(address);
        field->setCursorPosition(0);
    }
    google_address_->show();
    if (cover_) static_cast<LoginCover*>(cover_)->place_column();
}

void AccountFlow::cancel_google() {
    // Returns once the listener is closed: the port is free for the next press.
    if (const auto cancel = std::exchange(google_cancel_, nullptr)) cancel->cancel();
    if (google_address_ && !google_address_->isHidden()) {
        google_address_->hide();
        if (cover_) static_cast<LoginCover*>(cover_)->place_column();
    }
    if (google_button_) {
        google_button_->set_text(QStringLiteral("Google"));
        google_button_->setToolTip(QStringLiteral("Log in with Google in the browser"));
    }
}

void AccountFlow::login_done(bool ok, const QString& err,
                             const std::optional<mirelune_auth::Session>& session) {
    if (!ok || !session) {
        if (cover_) set_message(err.isEmpty() ? QStringLiteral("Could not log in.") : err, BAD);
        return;
    }
    apply(std::make_shared<const Session>(*session));
}

// ---- the runner's step for a script file that is not in the cache yet

bool AccountFlow::fetch_missing_script(const QString& path) {
    const std::string token = session_ ? session_->access_token : std::string();
    const auto& ctx = env_.account;
    mirelune_auth::SyncResult r;
    try {
        mirelune_auth::seed_runtime_data(env_.root / "data", ctx);
        mirelune_auth::SyncOptions options;
        options.require_session = true;  // a logout in another launcher stands
        const mirelune_auth::Download& download =
            env_.download ? env_.download : mirelune_auth::default_download();
        r = download(token, options, ctx);  // the UI waits here, as intended
    } catch (const std::exception& e) {
        r = mirelune_auth::SyncResult{false, e.what()};
    }
    const QString title = QStringLiteral("Download failed");
    if (!r.ok) {
        dialogs().error(
            window_, title,
            r.error.empty() ? QStringLiteral("Could not download scripts.") : qs(r.error));
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(path.toStdU16String()), ec)) {
        dialogs().error(
            window_, title,
            QStringLiteral("%1 is not among your account's scripts.")
                .arg(QString::fromStdU16String(
                    std::filesystem::path(path.toStdU16String()).filename().u16string())));
        return false;
    }
    return true;
}

}  // namespace launcher_ship
