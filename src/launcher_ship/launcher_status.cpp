// The header's game-client status: a poll every 3000 ms on a short-lived thread, shown as a dot
// and a text.
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include "launcher_ship/labels.h"
#include "launcher_ship/launcher.h"
#include "launcher_ship/post.h"
#include "launcher_ship/startup.h"
#include "launcher_ship/status/control_service.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/render.h"
#include "ui_chrome/widget_base.h"

namespace launcher_ship {

using namespace ui_chrome;

void Launcher::_poll_status() {
    // The thread gets values only (the address, where to look for the token) and a guard; its
    // result is dropped when the window has gone by then. At most one poll is in flight: a
    // service that trickles its answer would otherwise gather a thread every 3 s.
    QTimer::singleShot(3000, this, &Launcher::_poll_status);
    if (_poll_in_flight->exchange(true)) return;
    const QString base = API;
    QPointer<Launcher> guard(this);
    const std::shared_ptr<std::atomic<bool>> in_flight = _poll_in_flight;
    try {
        std::thread([base, guard, in_flight] {
        // Cleared however the poll ends, so one failed poll never stops the next.
        struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag = false; }
        } done{*in_flight};
        const TokenSources sources = default_token_sources();
        std::optional<nlohmann::json> health = api_get(QStringLiteral("/health"), 2.5, base, sources);
        std::optional<nlohmann::json> state;
        if (health && !health->empty()) state = api_get(QStringLiteral("/state"), 2.5, base, sources);
        post_to_ui(guard, [guard, health = std::move(health), state = std::move(state)] {
            guard->_apply_status(health, state);
        });
    }).detach();
    } catch (const std::system_error&) {
        *in_flight = false;  // no thread this time; the next poll tries again
    }
}

void Launcher::_apply_status(const std::optional<nlohmann::json>& health,
                             const std::optional<nlohmann::json>& state) {
    (void)state;  // handed over, not shown
    const StatusDisplay d = status_display(find_token().has_value(), health);
    _status_text = d.text;
    _status_colour = d.colour;
    _show_status();
}

void Launcher::_show_status() {
    if (!_status_colour) return;  // no poll has ended yet: the header still searches
    if (status) {
        status->setText(_status_text);
        set_label_colour(status, _status_colour);
    }
    _draw_dot(_status_colour);
}

void Launcher::_draw_dot(const char* color) {
    if (!_dot) return;
    _dot_photo = make_dot(14, color, BG, _dot);
    _dot->show_image(_dot_photo);
}

}  // namespace launcher_ship
