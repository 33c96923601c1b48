#pragma once
// The run card: its "RUN" head with the "Refresh" link, the script dropdown, the play/stop
// button, the run label, and the row of the run time and the "Stop after" pill.

#include <QList>
#include <QString>
#include <functional>

#include "ui_chrome/card.h"

class QAction;
class QLabel;

namespace ui_chrome {
class PlayStopButton;
class RoundDropdown;
class StringVar;
}  // namespace ui_chrome

namespace launcher_ship {

class LinkLabel;
class TimerPill;
struct TimerChoice;

class RunCard : public ui_chrome::RoundedCard {
    Q_OBJECT
  public:
    // What the card's controls do. The window's commands are its actions: the "Refresh" link
    // triggers `refresh` (and shows its tooltip), the button's stop face triggers `stop`.
    struct Handlers {
        QAction* refresh = nullptr;
        QAction* stop = nullptr;
        std::function<void()> script_chosen;  // a script picked in the dropdown
        std::function<void()> play;
        std::function<void(const TimerChoice&)> timer_chosen;  // a choice made in the pill
    };

    // `timer`: the choice the pill shows first.
    RunCard(QWidget* parent, Handlers handlers, const TimerChoice& timer);

    ui_chrome::StringVar* script_choice() const { return script_var_; }
    ui_chrome::RoundDropdown* script_box() const { return script_box_; }
    ui_chrome::PlayStopButton* run_button() const { return run_btn_; }
    LinkLabel* refresh_link() const { return refresh_link_; }
    QLabel* run_label() const { return run_lbl_; }
    QLabel* run_time() const { return run_time_lbl_; }
    TimerPill* timer_pill() const { return timer_pill_; }

    // The run label: "Running  ·  name", or "Idle".
    void show_running(const QString& name);
    void show_idle();
    // The row's left end: the run time, the countdown or the break's.
    void show_run_time(const QString& text);

    // The card's Tab stops in reading order.
    QList<QWidget*> tab_stops() const;

  private:
    Handlers handlers_;
    LinkLabel* refresh_link_ = nullptr;
    ui_chrome::StringVar* script_var_ = nullptr;
    ui_chrome::RoundDropdown* script_box_ = nullptr;
    ui_chrome::PlayStopButton* run_btn_ = nullptr;
    QLabel* run_lbl_ = nullptr;
    QLabel* run_time_lbl_ = nullptr;  // at the row's left, beside the pill
    TimerPill* timer_pill_ = nullptr;
};

}  // namespace launcher_ship
