// The window's fixed layout: a header, the run and settings cards, the log card.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "launcher_ship/labels.h"
#include "launcher_ship/launcher.h"
#include "launcher_ship/account/account_flow.h"
#include "launcher_ship/log/log_pane.h"
#include "launcher_ship/runner/stop_key.h"
#include "launcher_ship/runner/run_schedule.h"
#include "launcher_ship/runner/timer_pill.h"
#include "launcher_ship/settings/settings_panel.h"
#include "launcher_ship/status/status_poller.h"
#include "ui_chrome/render.h"
#include "launcher_ship/startup.h"
#include "launcher_ship/tab_order.h"
#include "ui_chrome/buttons.h"
#include "ui_chrome/card.h"
#include "ui_chrome/dropdown.h"
#include "ui_chrome/fonts.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/scroll_pane.h"
#include "ui_chrome/scrollbar.h"
#include "ui_chrome/variables.h"
#include "ui_chrome/widget_base.h"

namespace launcher_ship {

using namespace ui_chrome;

namespace {

QVBoxLayout* column(QWidget* w) {
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    return l;
}

QHBoxLayout* row(QWidget* w) {
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    return l;
}

}  // namespace

void Launcher::_build() {
    // Window grid: one column; the header keeps its natural height and the rest goes 3 : 2 to
    // the middle row and the log card. The log card's 12 / 18 px padding are rows of their own
    // so that only the cards share the height by the weights.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    // ---- header
    auto* header = make_frame(this, BG);
    auto* hgrid = new QGridLayout(header);
    hgrid->setContentsMargins(22, 14, 22, 8);
    hgrid->setSpacing(0);
    hgrid->setColumnStretch(0, 1);
    hgrid->setColumnStretch(1, 0);
    hgrid->setRowMinimumHeight(0, 56);

    auto* left = make_frame(header, BG);
    auto* lrow = row(left);
    if (_logo_img) {
        auto* logo = new QLabel(left);
        logo->setObjectName(QStringLiteral("logo"));
        logo->setPixmap(*_logo_img);
        lrow->addWidget(logo);
        lrow->addSpacing(12);
    }
    // The title gives way when the header is short; the status and the chip stay whole.
    auto* title = make_elided_label(left, QStringLiteral("MireluneBOT"), FG, make_font(FONT_UI, 15, true));
    title->setObjectName(QStringLiteral("title"));
    lrow->addWidget(title);
    lrow->addStretch(1);
    hgrid->addWidget(left, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);

    auto* right = make_frame(header, BG);
    auto* rrow = row(right);
    _dot = new ImageCanvas(right, QString::fromLatin1(BG));
    _dot->setObjectName(QStringLiteral("status_dot"));
    _dot->setFixedSize(14, 14);
    auto* dot_box = make_frame(right, BG);  // 2 px of padding above the dot
    auto* dot_col = column(dot_box);
    dot_col->addSpacing(2);
    dot_col->addWidget(_dot);
    rrow->addWidget(dot_box, 0, Qt::AlignVCenter);
    rrow->addSpacing(8);
    status = make_label(right, QStringLiteral("Searching\u2026"), MUTED, ui_font(11, true));
    status->setObjectName(QStringLiteral("status_text"));
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rrow->addWidget(status, 0, Qt::AlignVCenter);
    rrow->addSpacing(12);
    acct_slot = make_frame(right, BG);
    acct_slot->setObjectName(QStringLiteral("account_slot"));
    account_->set_chip_slot(acct_slot);
    column(acct_slot);
    rrow->addWidget(acct_slot, 0, Qt::AlignVCenter);
    hgrid->addWidget(right, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    _draw_dot(MUTED);

    grid->addWidget(header, 0, 0);
    grid->setRowStretch(0, 0);

    // ---- middle row: run card (at least 300 px) and settings card (all extra width)
    auto* middle = make_frame(this, BG);
    auto* mgrid = new QGridLayout(middle);
    mgrid->setContentsMargins(22, 0, 22, 0);
    mgrid->setHorizontalSpacing(10);  // the run card's gap on its right
    mgrid->setVerticalSpacing(0);
    mgrid->setColumnStretch(0, 0);
    mgrid->setColumnMinimumWidth(0, 300);
    mgrid->setColumnStretch(1, 1);
    mgrid->setRowStretch(0, 1);

    auto* run_card = new RoundedCard(middle, 16);
    run_card->setMinimumWidth(300);
    auto* rbody = column(run_card->body);
    {
        auto* head = make_frame(run_card->body, PANEL);
        auto* hl = row(head);
        hl->addWidget(make_label(head, QStringLiteral("RUN"), MUTED, ui_font(8, true)));
        hl->addStretch(1);
        auto* link = make_link(head, QStringLiteral("Refresh"), [this] { _refresh_lists(); });
        link->setObjectName(QStringLiteral("refresh_link"));
        link->setToolTip(QStringLiteral("Refresh the script list"));
        link->setAccessibleName(QStringLiteral("Refresh the script list"));
        hl->addWidget(link);
        rbody->addWidget(head);
        rbody->addSpacing(10);
    }
    script_var = new StringVar(QString(), this);
    script_var->setObjectName(QStringLiteral("script_choice"));
    auto* scripts_caption = make_label(run_card->body, QStringLiteral("Scripts"), MUTED, ui_font(9, true));
    scripts_caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    rbody->addWidget(scripts_caption);
    rbody->addSpacing(6);
    script_box = new RoundDropdown(run_card->body, {}, script_var,
                                   [this] {
                                       _refresh_script_settings(true);
                                       _remember_script();
                                       _script_chosen();
                                   },
                                   QStringLiteral("Select a script"));
    script_box->setObjectName(QStringLiteral("script_box"));
    script_box->setToolTip(QStringLiteral("Choose the script to run"));
    script_box->setAccessibleName(QStringLiteral("Script"));
    rbody->addWidget(script_box);
    rbody->addSpacing(8);
    rbody->addSpacing(10);
    {
        auto* buttons = make_frame(run_card->body, PANEL);  // the button takes its parent's colour
        auto* bl = row(buttons);
        run_btn = new PlayStopButton(buttons, [this] { start_selected(); }, [this] { stop_running(); }, 52);
        run_btn->setObjectName(QStringLiteral("run_button"));
        run_btn->setFixedSize(52, 52);
        bl->addStretch(1);
        bl->addWidget(run_btn);
        bl->addStretch(1);
        rbody->addWidget(buttons);
    }
    rbody->addSpacing(10);
    {
        // The run label has the card's whole width to itself, so a script's name shows whole;
        // the run time (or countdown) and the timer's pill sit on their own row below it.
        run_lbl = new ElidedLabel(QStringLiteral("Idle"), run_card->body);
        run_lbl->setFont(ui_font(10, true));
        set_label_colour(run_lbl, MUTED);
        run_lbl->setObjectName(QStringLiteral("run_label"));
        run_lbl->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        run_lbl->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        rbody->addWidget(run_lbl);
        rbody->addSpacing(4);
        auto* line = make_frame(run_card->body, PANEL);
        line->setObjectName(QStringLiteral("run_row"));
        auto* ll = row(line);
        run_time_lbl = make_label(line, QString(), MUTED, ui_font(8, true));
        run_time_lbl->setObjectName(QStringLiteral("run_time"));
        run_time_lbl->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        ll->addWidget(run_time_lbl, 1);
        ll->addSpacing(6);
        timer_pill = new TimerPill(line, [this](const TimerChoice& choice) { _timer_chosen(choice); });
        timer_pill->setObjectName(QStringLiteral("timer_pill"));
        timer_pill->set_choice(schedule_->choice());
        ll->addWidget(timer_pill, 0, Qt::AlignVCenter);
        rbody->addWidget(line);
    }
    rbody->addSpacing(4);
    rbody->addStretch(1);  // the filler: the content stays at the top
    mgrid->addWidget(run_card, 0, 0);

    auto* settings_card = new RoundedCard(middle, 16);
    auto* sbody = column(settings_card->body);
    auto* settings_caption = make_label(settings_card->body, QStringLiteral("SETTINGS"), MUTED, ui_font(8, true));
    settings_caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    sbody->addWidget(settings_caption);
    sbody->addSpacing(4);
    // wrapped at 520 px; the card's PANEL shows beyond
    auto* settings_hint = make_wrapped_label(settings_card->body,
                                       QStringLiteral("Saved per script when that script supports them."),
                                       MUTED, ui_font(9, true), 520);
    settings_hint->setObjectName(QStringLiteral("settings_hint"));
    sbody->addWidget(settings_hint);
    sbody->addSpacing(10);
    auto* settings_scroll = new ScrollPane(settings_card->body);
    settings_scroll->setObjectName(QStringLiteral("settings_scroll"));
    settings_scroll->body->setObjectName(QStringLiteral("settings_body"));
    sbody->addWidget(settings_scroll, 1);
    mgrid->addWidget(settings_card, 0, 1);

    settings_ = new SettingsPanel(settings_scroll->body, settings_hint, settings_scroll, choices_, this);
    _refresh_script_settings();

    grid->addWidget(middle, 1, 0);
    grid->setRowStretch(1, 3);

    // ---- log card
    grid->addItem(new QSpacerItem(0, 12, QSizePolicy::Minimum, QSizePolicy::Fixed), 2, 0);
    auto* log_row = make_frame(this, BG);
    auto* lr = row(log_row);
    lr->setContentsMargins(22, 0, 22, 0);
    auto* log_card = new RoundedCard(log_row, 16);
    lr->addWidget(log_card);
    log_->build(log_card->body);
    grid->addWidget(log_row, 3, 0);
    grid->setRowStretch(3, 2);
    grid->addItem(new QSpacerItem(0, 18, QSizePolicy::Minimum, QSizePolicy::Fixed), 4, 0);
    order_window_tabs(this);
}

void Launcher::_ensure_main_ui() {
    if (_main_built) return;
    _main_built = true;
    _build();
    // The stop key only acts on a run, and its "taken" line belongs in the log.
    _setup_stop_key();
    _show_status();
    if (isVisible()) {
        // Built under a shown window: its parts are shown now, not a turn of the loop later.
        for (QWidget* part : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (part != account_->cover() && !part->isWindow() &&
                !part->testAttribute(Qt::WA_WState_ExplicitShowHide))
                part->show();
    }
    if (QWidget* cover = account_->cover()) cover->raise();
}

void Launcher::_show_status() {
    if (!status_->colour()) return;  // no poll has ended yet: the header still searches
    if (status) {
        status->setText(status_->text());
        set_label_colour(status, status_->colour());
    }
    _draw_dot(status_->colour());
}

void Launcher::_draw_dot(const char* color) {
    if (!_dot) return;
    _dot_photo = make_dot(14, color, BG, _dot);
    _dot->show_image(_dot_photo);
}

}  // namespace launcher_ship
