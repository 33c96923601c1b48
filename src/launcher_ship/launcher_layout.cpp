// The window's fixed layout: a header, the run and settings cards, the log card.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <utility>

#include "launcher_ship/account/account_flow.h"
#include "launcher_ship/labels.h"
#include "launcher_ship/launcher.h"
#include "launcher_ship/log/log_pane.h"
#include "launcher_ship/runner/run_card.h"
#include "launcher_ship/runner/run_schedule.h"
#include "launcher_ship/runner/stop_key.h"
#include "launcher_ship/settings/settings_panel.h"
#include "launcher_ship/startup.h"
#include "launcher_ship/status/status_header.h"
#include "launcher_ship/status/status_poller.h"
#include "launcher_ship/tab_order.h"
#include "ui_chrome/buttons.h"
#include "ui_chrome/card.h"
#include "ui_chrome/dropdown.h"
#include "ui_chrome/fonts.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/render.h"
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

    header_ = new StatusHeader(this, logo_img_ ? &*logo_img_ : nullptr);
    account_->set_chip_slot(header_->account_slot());
    grid->addWidget(header_, 0, 0);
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

    RunCard::Handlers run_handlers;
    run_handlers.refresh = refresh_action_;
    run_handlers.stop = stop_action_;
    run_handlers.script_chosen = [this] {
        _refresh_script_settings(true);
        _remember_script();
        _script_chosen();
    };
    run_handlers.play = [this] { start_selected(); };
    run_handlers.timer_chosen = [this](const TimerChoice& choice) { _timer_chosen(choice); };
    run_card_ = new RunCard(middle, std::move(run_handlers), schedule_->choice());
    mgrid->addWidget(run_card_, 0, 0);

    auto* settings_card = new RoundedCard(middle, 16);
    auto* sbody = column(settings_card->body);
    auto* settings_caption =
        make_label(settings_card->body, QStringLiteral("SETTINGS"), MUTED, ui_font(8, true));
    settings_caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    sbody->addWidget(settings_caption);
    sbody->addSpacing(4);
    // wrapped at 520 px; the card's PANEL shows beyond
    auto* settings_hint = make_wrapped_label(
        settings_card->body, QStringLiteral("Saved per script when that script supports them."),
        MUTED, ui_font(9, true), 520);
    settings_hint->setObjectName(QStringLiteral("settings_hint"));
    sbody->addWidget(settings_hint);
    sbody->addSpacing(10);
    auto* settings_scroll = new ScrollPane(settings_card->body);
    settings_scroll->setObjectName(QStringLiteral("settings_scroll"));
    settings_scroll->body->setObjectName(QStringLiteral("settings_body"));
    sbody->addWidget(settings_scroll, 1);
    mgrid->addWidget(settings_card, 0, 1);

    settings_ =
        new SettingsPanel(settings_scroll->body, settings_hint, settings_scroll, choices_, this);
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
    chain_tab_stops(this, tab_stops());
}

QList<QWidget*> Launcher::tab_stops() const {
    QList<QWidget*> stops;
    if (header_) stops << header_->tab_stops();
    if (run_card_) stops << run_card_->tab_stops();
    if (settings_) stops << settings_->tab_stops();
    if (log_) stops << log_->tab_stops();
    return stops;
}

void Launcher::_ensure_main_ui() {
    if (main_built_) return;
    main_built_ = true;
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
    if (header_) header_->show_status(status_->text(), status_->colour());
}

}  // namespace launcher_ship
