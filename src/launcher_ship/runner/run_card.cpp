/*
 * Builds the run card and updates its status text as runs start and end. The card stacks a heading
 * with a Refresh link, a script dropdown, a play/stop button, and a status label above a row
 * holding the run-time label and the timer pill. Every user action goes through `handlers_`, and
 * any of its entries may be empty: functions run only when set, and actions are triggered only
 * when non-null. `show_running`, `show_idle` and `show_run_time` only change the texts and colours
 * of widgets built here.
 */
#include "launcher_ship/runner/run_card.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <utility>

#include "launcher_ship/labels.h"
#include "launcher_ship/runner/timer_pill.h"
#include "ui_chrome/buttons.h"
#include "ui_chrome/dropdown.h"
#include "ui_chrome/fonts.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/variables.h"
#include "ui_chrome/widget_base.h"

namespace launcher_ship {

using namespace ui_chrome;

namespace {

// Clears a layout's margins and spacing, so the only gaps in the card are the explicit
// `addSpacing` calls.
template <typename Layout>
Layout* bare(Layout* l) {
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    return l;
}

// An empty handler makes the widget do nothing instead of throwing `std::bad_function_call`.
void call(const std::function<void()>& f) {
    if (f) f();
}

// A null action makes the link or button do nothing.
void trigger(QAction* action) {
    if (action) action->trigger();
}

}  // namespace

// `handlers_` is filled before any lambda below captures `this`, and the lambdas read it only when
// clicked, so they always see the moved-in handlers.
RunCard::RunCard(QWidget* parent, Handlers handlers, const TimerChoice& timer)
    : RoundedCard(parent, 16), handlers_(std::move(handlers)) {
    setMinimumWidth(300);
    auto* rbody = bare(new QVBoxLayout(body));
    {
        auto* head = make_frame(body, PANEL);
        auto* hl = bare(new QHBoxLayout(head));
        hl->addWidget(make_label(head, QStringLiteral("RUN"), MUTED, ui_font(8, true)));
        hl->addStretch(1);
        refresh_link_ =
            make_link(head, QStringLiteral("Refresh"), [this] { trigger(handlers_.refresh); });
        refresh_link_->setObjectName(QStringLiteral("refresh_link"));
        // The link's tooltip and accessible name come from the refresh action, so they stay empty
        // when there is no action.
        if (handlers_.refresh) {
            refresh_link_->setToolTip(handlers_.refresh->toolTip());
            refresh_link_->setAccessibleName(handlers_.refresh->toolTip());
        }
        hl->addWidget(refresh_link_);
        rbody->addWidget(head);
        rbody->addSpacing(10);
    }
    script_var_ = new StringVar(QString(), this);
    script_var_->setObjectName(QStringLiteral("script_choice"));
    auto* scripts_caption = make_label(body, QStringLiteral("Scripts"), MUTED, ui_font(9, true));
    scripts_caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    rbody->addWidget(scripts_caption);
    rbody->addSpacing(6);
    script_box_ = new RoundDropdown(
        body, {}, script_var_, [this] { call(handlers_.script_chosen); },
        QStringLiteral("Select a script"));
    script_box_->setObjectName(QStringLiteral("script_box"));
    script_box_->setToolTip(QStringLiteral("Choose the script to run"));
    script_box_->setAccessibleName(QStringLiteral("Script"));
    rbody->addWidget(script_box_);
    rbody->addSpacing(8);
    rbody->addSpacing(10);
    {
        auto* buttons = make_frame(body, PANEL);  // the button takes its parent's colour
        auto* bl = bare(new QHBoxLayout(buttons));
        run_btn_ = new PlayStopButton(
            buttons, [this] { call(handlers_.play); }, [this] { trigger(handlers_.stop); }, 52);
        run_btn_->setObjectName(QStringLiteral("run_button"));
        run_btn_->setFixedSize(52, 52);
        bl->addStretch(1);
        bl->addWidget(run_btn_);
        bl->addStretch(1);
        rbody->addWidget(buttons);
    }
    rbody->addSpacing(10);
    {
        // The run label has the card's whole width to itself, so a script's name shows whole;
        // the run time (or countdown) and the timer's pill sit on their own row below it.
        run_lbl_ = new ElidedLabel(QStringLiteral("Idle"), body);
        run_lbl_->setFont(ui_font(10, true));
        set_label_colour(run_lbl_, MUTED);
        run_lbl_->setObjectName(QStringLiteral("run_label"));
        run_lbl_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // An ignored horizontal policy lets the label shrink below its text width, so a long
        // script name is elided instead of widening the card.
        run_lbl_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        rbody->addWidget(run_lbl_);
        rbody->addSpacing(4);
        auto* line = make_frame(body, PANEL);
        line->setObjectName(QStringLiteral("run_row"));
        auto* ll = bare(new QHBoxLayout(line));
        run_time_lbl_ = make_label(line, QString(), MUTED, ui_font(8, true));
        run_time_lbl_->setObjectName(QStringLiteral("run_time"));
        run_time_lbl_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // A stretch of 1 gives the time label all the row's spare width and leaves the pill at its
        // natural size on the right.
        ll->addWidget(run_time_lbl_, 1);
        ll->addSpacing(6);
        timer_pill_ = new TimerPill(line, [this](const TimerChoice& choice) {
            if (handlers_.timer_chosen) handlers_.timer_chosen(choice);
        });
        timer_pill_->setObjectName(QStringLiteral("timer_pill"));
        timer_pill_->set_choice(timer);
        ll->addWidget(timer_pill_, 0, Qt::AlignVCenter);
        rbody->addWidget(line);
    }
    rbody->addSpacing(4);
    rbody->addStretch(1);  // the filler: the content stays at the top
}

void RunCard::show_running(const QString& name) {
    run_lbl_->setText(QStringLiteral("Running  \u00b7  %1").arg(name));
    set_label_colour(run_lbl_, RUN);
}

void RunCard::show_idle() {
    run_lbl_->setText(QStringLiteral("Idle"));
    set_label_colour(run_lbl_, MUTED);
}

void RunCard::show_run_time(const QString& text) {
    run_time_lbl_->setText(text);
}

// Tab order runs top to bottom: refresh link, script box, run button, timer pill.
QList<QWidget*> RunCard::tab_stops() const {
    return {refresh_link_, script_box_, run_btn_, timer_pill_};
}

}  // namespace launcher_ship
