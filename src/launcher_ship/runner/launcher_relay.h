#pragma once
// The launchers of one settings folder on this machine (one per game account) know of each
// other through a folder of their own beside the session, "launchers":
// - `<id>.lock`: held by launcher <id> for as long as it lives; the system drops it when the
//   launcher ends however it ends, so a launcher whose lock can be had is gone;
// - `stopkey.lock`: held by the one launcher that holds the stop key for all of them (one whose
//   window runs scripts: a launcher still at its sign-in cover does not take it);
// - `board`, read and written under `board.lock`: the ids handed out, each open window's frame
//   position, and the last stop-key press as a random token.
// The desktop grants the stop key to one program only; its holder writes a new token and every
// other launcher, polling the board, stops its run. When the holder ends, the next launcher to
// poll takes over the key.
//
// The files are created owner-only in the user's own settings folder. The board is read with a
// size bound and parsed strictly: a fixed set of line kinds with bounded numbers, anything else
// makes the whole board count as empty.

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirelune_auth/file_lock.h"

namespace launcher_ship {

// Where a new window's frame goes: `step` right and down from the newest open window's frame at
// `newest`; at the top left of `screen` when the window (of frame size `frame`) would leave the
// screen there (a window larger than the screen may leave it by all but a quarter of its length).
QPoint cascade_position(QPoint newest, int step, QSize frame, QRect screen);

struct RelayBoard {
    struct Window {
        std::uint64_t id = 0;
        QPoint frame;   // the frame's top left
        int title = 0;  // its title bar's height, 0 when not known
        bool operator==(const Window&) const = default;
    };
    std::uint64_t next = 1;       // the next id to hand out
    std::uint64_t stop = 0;       // the last stop-key press; 0: none yet
    std::vector<Window> windows;  // in the order they were added, the newest last
    bool operator==(const RelayBoard&) const = default;
};

// At most this many bytes are read, and this many windows kept.
inline constexpr std::size_t RELAY_BOARD_LIMIT = 16 * 1024;
inline constexpr std::size_t RELAY_WINDOWS_LIMIT = 64;

// The board from its text, whose lines end in LF or CR LF; none when it is not one (too long, an
// unknown line, a number out of range, a window listed twice).
std::optional<RelayBoard> parse_relay_board(std::string_view text);
std::string relay_board_text(const RelayBoard& board);

class LauncherRelay : public QObject {
    Q_OBJECT
  public:
    // `folder`: the "launchers" folder of the settings folder. Registers this launcher and
    // polls every `poll_ms`.
    explicit LauncherRelay(std::filesystem::path folder, QObject* parent = nullptr,
                           int poll_ms = 100);
    ~LauncherRelay() override;

    // The newest window of another launcher still open.
    std::optional<RelayBoard::Window> newest_window();
    // This launcher's window frame is now at `frame`, with a title bar `title` high (0: unknown).
    void publish_window(QPoint frame, int title);
    // Every other launcher of the folder stops its run (at its next poll).
    void stop_all();
    // From now on this launcher wants the stop key (it has a window that runs scripts): it takes
    // the duty to hold it when no other launcher has it, now or at a later poll. Whether it has.
    bool seek_key_duty();
    // Whether this launcher is the one to hold the stop key.
    bool key_duty() const { return key_duty_.has_value(); }
    std::uint64_t id() const { return id_; }

  signals:
    void stop_asked();       // another launcher's stop key was pressed
    void key_duty_gained();  // the launcher that had the stop key has ended

  private:
    // Runs `change` on the board under its lock with the windows of ended launchers removed,
    // and writes the board when `change` returns true. False when the lock cannot be had.
    bool with_board(const std::function<bool(RelayBoard&)>& change, bool prune);
    void poll();

    std::filesystem::path folder_;
    std::uint64_t id_ = 0;
    std::optional<mirelune_auth::detail::FileLock> alive_;     // <id>.lock
    std::optional<mirelune_auth::detail::FileLock> key_duty_;  // stopkey.lock
    bool wants_key_ = false;
    std::uint64_t seen_stop_ = 0;  // the last press acted on (or there at start-up)
    QTimer poll_timer_;
};

}  // namespace launcher_ship
