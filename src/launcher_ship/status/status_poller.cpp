#include "launcher_ship/status/status_poller.h"

#include <QPointer>
#include <QTimer>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "launcher_ship/post.h"
#include "launcher_ship/status/control_service.h"

namespace launcher_ship {

StatusPoller::StatusPoller(QString base, TokenSources sources, QObject* parent)
    : QObject(parent), base_(std::move(base)), sources_(std::move(sources)) {
    setObjectName(QStringLiteral("status_poller"));
}

void StatusPoller::start() {
    QTimer::singleShot(200, this, &StatusPoller::poll);
}

void StatusPoller::poll() {
    // The thread gets values only (the address, where to look for the token) and a guard; its
    // result is dropped when the window has gone by then. At most one poll is in flight: a
    // service that trickles its answer would otherwise gather a thread every 3 s.
    QTimer::singleShot(3000, this, &StatusPoller::poll);
    if (in_flight_->exchange(true)) return;
    const QString base = base_;
    const TokenSources sources = sources_;
    QPointer<StatusPoller> guard(this);
    const std::shared_ptr<std::atomic<bool>> in_flight = in_flight_;
    try {
        std::thread([base, sources, guard, in_flight] {
            // Cleared however the poll ends, so one failed poll never stops the next.
            struct Done {
                std::atomic<bool>& flag;
                ~Done() { flag = false; }
            } done{*in_flight};
            std::optional<nlohmann::json> health =
                api_get(QStringLiteral("/health"), 2.5, base, sources);
            std::optional<nlohmann::json> state;
            if (health && !health->empty())
                state = api_get(QStringLiteral("/state"), 2.5, base, sources);
            post_to_ui(guard, [guard, health = std::move(health), state = std::move(state)] {
                guard->apply(health, state);
            });
        }).detach();
    } catch (const std::system_error&) {
        *in_flight = false;  // no thread this time; the next poll tries again
    }
}

void StatusPoller::apply(const std::optional<nlohmann::json>& health,
                         const std::optional<nlohmann::json>& state) {
    (void)state;  // handed over, not shown
    const StatusDisplay d = status_display(find_token(sources_).has_value(), health);
    text_ = d.text;
    colour_ = d.colour;
    emit changed();
}

}  // namespace launcher_ship
