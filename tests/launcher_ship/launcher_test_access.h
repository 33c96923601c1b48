#pragma once
// The one place where tests plant what a user cannot reach, or reach what only a timer would:
// a ready session without the network, a forced kill called at once. Everything else the tests
// see through object names, the parts' public calls and the dialog seam (window_parts.h).

#include <memory>

#include "launcher_ship/account/account_flow.h"
#include "launcher_ship/launcher.h"
#include "launcher_ship/runner/run_controller.h"
#include "launcher_ship/runner/run_schedule.h"
#include "mirelune_auth/session.h"

namespace launcher_ship {

struct LauncherTestAccess {
    // Signed in as `session` (also saved, as a sign-in saves it), nothing downloaded and nothing
    // listed.
    static void plant_session(Launcher& w, std::shared_ptr<const mirelune_auth::Session> session) {
        if (session) mirelune_auth::save_session(*session, w.account_->env_.account);
        w.account_->session_ = std::move(session);
    }
    // The same, with every script of the catalog listed.
    static void sign_in(Launcher& w, const mirelune_auth::Session& session) {
        plant_session(w, std::make_shared<const mirelune_auth::Session>(session));
        w.set_script_list(all_catalog_files());
    }
    // The forced kill the stop's timer would call for `process`.
    static void kill_if_needed(Launcher& w, const std::shared_ptr<ChildProcess>& process) {
        w.runner_->kill_if_needed(process);
    }
    // The run timer on a clock and a random source of the test's.
    static void drive_timer(Launcher& w, SteadyClock clock, RandomSource random = {}) {
        w.schedule_->set_clock(std::move(clock));
        if (random) w.schedule_->set_random(std::move(random));
    }
    // The timer's tick now, not at its next second.
    static void tick_timer(Launcher& w) { w.schedule_->tick(); }
    static SchedulePhase timer_phase(const Launcher& w) { return w.schedule_->phase(); }
    static TimerChoice timer_choice(const Launcher& w) { return w.schedule_->choice(); }
    // The account chip drawn again for the applied session.
    static void paint_chip(Launcher& w) { w.account_->paint_chip(); }
};

}  // namespace launcher_ship
