#pragma once
// The game client's control service, asked every 3000 ms on a short-lived thread: at most one
// poll in flight, the last result kept for a header built later.

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "launcher_ship/status/control_service.h"

namespace launcher_ship {

class StatusPoller : public QObject {
    Q_OBJECT
  public:
    // `sources`: where each poll looks for the token.
    StatusPoller(QString base, TokenSources sources, QObject* parent);

    // Polls 200 ms from now, then every 3000 ms.
    void start();
    // One poll now (unless one is in flight); the next comes 3000 ms later.
    void poll();
    // A poll's answers: /health, and /state when health had something to say.
    void apply(const std::optional<nlohmann::json>& health,
               const std::optional<nlohmann::json>& state);

    // The last poll's result; no colour before the first poll ends.
    const QString& text() const { return text_; }
    const char* colour() const { return colour_; }

  signals:
    void changed();

  private:
    const QString base_;
    const TokenSources sources_;
    std::shared_ptr<std::atomic<bool>> in_flight_ = std::make_shared<std::atomic<bool>>(false);
    QString text_;
    const char* colour_ = nullptr;
};

}  // namespace launcher_ship
