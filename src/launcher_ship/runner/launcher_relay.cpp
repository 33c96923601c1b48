/*
 * Coordinates several launchers through a shared folder: a text board file, guarded by board.lock,
 * holds the next id to hand out, the current stop token and each launcher's window position, while
 * one lock file per id shows that its launcher is alive. Each LauncherRelay registers an id when
 * constructed, publishes and reads window positions, writes a fresh stop token to ask the others
 * to stop, and polls the board on a timer to notice new tokens and to retry the stop-key lock.
 * Every board access goes through with_board, which reads the board, prunes ended launchers,
 * applies a change and writes back only when something changed.
 */
#include "launcher_ship/runner/launcher_relay.h"

#include <QRandomGenerator>
#include <algorithm>
#include <charconv>
#include <mutex>
#include <system_error>

#include "mirelune_auth/secure_file.h"

namespace launcher_ship {

namespace fs = std::filesystem;
using mirelune_auth::detail::FileLock;

namespace {

// Bounds that parse_relay_board applies to coordinates and titles; ids and tokens must stay below
// 2^62.
constexpr std::int64_t COORDINATE_LIMIT = 1'000'000;
constexpr std::int64_t TITLE_LIMIT = 1000;
constexpr std::uint64_t ID_LIMIT = std::uint64_t{1} << 62;
// How long a launcher waits for another one's read or write of the board.
constexpr std::chrono::milliseconds BOARD_WAIT{200};

// Parses the whole field as a decimal integer in [min, max]. It fails on an empty field, more than
// 20 characters (the longest 64-bit text), a sign on an unsigned type, trailing bytes or an
// out-of-range value.
template <typename T>
bool number(std::string_view field, T& out, T min, T max) {
    if (field.empty() || field.size() > 20) return false;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), out);
    return ec == std::errc() && end == field.data() + field.size() && out >= min && out <= max;
}

// Splits on single spaces, so doubled spaces give empty fields. It stops after six fields, so a
// line with more than five comes back with six and matches no record.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    while (!line.empty() && out.size() <= 5) {
        const std::size_t space = line.find(' ');
        out.push_back(line.substr(0, space));
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    return out;
}

fs::path lock_of(const fs::path& folder, std::uint64_t id) {
    return folder / (std::to_string(id) + ".lock");
}

// A token no earlier press had: random, never 0.
std::uint64_t new_stop_token(std::uint64_t previous) {
    std::uint64_t t = 0;
    while (t == 0 || t == previous || t >= ID_LIMIT)
        t = QRandomGenerator::system()->generate64() % ID_LIMIT;
    return t;
}

}  // namespace

QPoint cascade_position(QPoint newest, int step, QSize frame, QRect screen) {
    // Along each axis the farthest start that keeps the window on the screen; for a window
    // larger than the screen, one that keeps its first quarter of the screen's length there.
    const auto axis = [](int v, int size, int lo, int len) {
        // Example: an 800-wide frame on a screen 1920 wide starting at 0 may start at 0..1120; a
        // 2000-wide frame may start only at 0..480.
        const int last = size <= len ? lo + len - size : lo + len / 4;
        return v < lo || v > last ? lo : v;
    };
    const QPoint next = newest + QPoint(step, step);
    const int x = axis(next.x(), frame.width(), screen.left(), screen.width());
    const int y = axis(next.y(), frame.height(), screen.top(), screen.height());
    // A window that leaves the screen along one axis starts the cascade again at its corner.
    if (x != next.x() || y != next.y()) return screen.topLeft();
    return next;
}

std::optional<RelayBoard> parse_relay_board(std::string_view text) {
    // Any malformed part rejects the whole board: an unknown or empty line, a bad number, a
    // duplicate window id or too many windows.
    if (text.size() > RELAY_BOARD_LIMIT) return std::nullopt;
    RelayBoard board;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // Written in the platform's text mode: CR LF on Windows.
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        const std::vector<std::string_view> f = fields(line);
        if (f.size() == 2 && f[0] == "next") {
            // A repeated next or stop line overwrites the earlier value.
            if (!number(f[1], board.next, std::uint64_t{1}, ID_LIMIT)) return std::nullopt;
        } else if (f.size() == 2 && f[0] == "stop") {
            if (!number(f[1], board.stop, std::uint64_t{0}, ID_LIMIT)) return std::nullopt;
        } else if (f.size() == 5 && f[0] == "window") {
            RelayBoard::Window w;
            std::int64_t x = 0, y = 0, title = 0;
            if (!number(f[1], w.id, std::uint64_t{1}, ID_LIMIT) ||
                !number(f[2], x, -COORDINATE_LIMIT, COORDINATE_LIMIT) ||
                !number(f[3], y, -COORDINATE_LIMIT, COORDINATE_LIMIT) ||
                !number(f[4], title, std::int64_t{0}, TITLE_LIMIT))
                return std::nullopt;
            for (const RelayBoard::Window& other : board.windows)
                if (other.id == w.id) return std::nullopt;
            if (board.windows.size() >= RELAY_WINDOWS_LIMIT) return std::nullopt;
            w.frame = QPoint(static_cast<int>(x), static_cast<int>(y));
            w.title = static_cast<int>(title);
            board.windows.push_back(w);
        } else {
            return std::nullopt;
        }
    }
    return board;
}

// Produces the format parse_relay_board reads back, with LF line ends.
std::string relay_board_text(const RelayBoard& board) {
    std::string out =
        "next " + std::to_string(board.next) + "\nstop " + std::to_string(board.stop) + "\n";
    for (const RelayBoard::Window& w : board.windows)
        out += "window " + std::to_string(w.id) + " " + std::to_string(w.frame.x()) + " " +
               std::to_string(w.frame.y()) + " " + std::to_string(w.title) + "\n";
    return out;
}

LauncherRelay::LauncherRelay(fs::path folder, QObject* parent, int poll_ms)
    : QObject(parent), folder_(std::move(folder)) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace, ec);
    mirelune_auth::detail::remove_stale_temporaries(folder_ / "board",
                                                    mirelune_auth::detail::kStaleTemporaryAge);
    // Registering: the next id whose lock is free becomes ours; the press there now is old news.
    with_board(
        [this](RelayBoard& board) {
            // Probes at most 1000 ids from board.next without waiting; a held lock means a live
            // launcher. If none is free, id_ stays 0 and the board is written only when pruning
            // changed it.
            for (std::uint64_t id = board.next; id < board.next + 1000 && id < ID_LIMIT; ++id) {
                if (std::optional<FileLock> lock =
                        FileLock::acquire(lock_of(folder_, id), std::chrono::milliseconds(0))) {
                    alive_ = std::move(lock);
                    id_ = id;
                    board.next = id + 1;
                    break;
                }
            }
            // Taking the current token means a stop pressed before this launcher started is never
            // reported by poll.
            seen_stop_ = board.stop;
            return id_ != 0;
        },
        true);
    poll_timer_.setInterval(poll_ms);
    connect(&poll_timer_, &QTimer::timeout, this, &LauncherRelay::poll);
    poll_timer_.start();
}

LauncherRelay::~LauncherRelay() {
    // Without a registered id there is no window entry or lock file to remove.
    if (id_ == 0) return;
    with_board(
        [this](RelayBoard& board) {
            std::erase_if(board.windows,
                          [this](const RelayBoard::Window& w) { return w.id == id_; });
            return true;
        },
        false);
    // The lock is released before its file is deleted; removal errors are ignored because a
    // pruning launcher may delete it too.
    alive_.reset();
    std::error_code ec;
    fs::remove(lock_of(folder_, id_), ec);
}

bool LauncherRelay::with_board(const std::function<bool(RelayBoard&)>& change, bool prune) {
    // If another process keeps the board longer than BOARD_WAIT, the step fails with false and
    // changes nothing.
    const std::optional<FileLock> lock = FileLock::acquire(folder_ / "board.lock", BOARD_WAIT);
    if (!lock) return false;
    const fs::path file = folder_ / "board";
    RelayBoard board;
    if (const std::optional<std::string> text =
            mirelune_auth::detail::read_whole_file(file, "rb", RELAY_BOARD_LIMIT))
        board = parse_relay_board(*text).value_or(RelayBoard{});
    bool pruned = false;
    if (prune) {
        // A window whose launcher's lock can be had belongs to a launcher that has ended.
        std::erase_if(board.windows, [&](const RelayBoard::Window& w) {
            if (w.id == id_) return false;
            // Getting another id's lock at once means its launcher has ended; the lock is dropped
            // before its file is deleted.
            std::optional<FileLock> dead =
                FileLock::acquire(lock_of(folder_, w.id), std::chrono::milliseconds(0));
            if (!dead) return false;
            dead.reset();
            std::error_code ec;
            fs::remove(lock_of(folder_, w.id), ec);
            pruned = true;
            return true;
        });
    }
    // When the change reports nothing new and nothing was pruned, no write happens, and that still
    // counts as success.
    if (!change(board) && !pruned) return true;
    static std::mutex commit;  // the board lock orders the processes; this, our own threads
    // An empty result from the atomic write means it succeeded.
    return mirelune_auth::detail::write_owner_only_atomically(file, relay_board_text(board), commit,
                                                              [] { return true; })
        .empty();
}

std::optional<RelayBoard::Window> LauncherRelay::newest_window() {
    std::optional<RelayBoard::Window> newest;
    with_board(
        [&](RelayBoard& board) {
            for (const RelayBoard::Window& w : board.windows)
                if (w.id != id_ && (!newest || w.id > newest->id)) newest = w;
            return false;
        },
        true);
    return newest;
}

void LauncherRelay::publish_window(QPoint frame, int title) {
    if (id_ == 0) return;
    with_board(
        [&](RelayBoard& board) {
            // Clamping the title keeps the entry within what parse_relay_board accepts on the next
            // read.
            const RelayBoard::Window mine{id_, frame,
                                          std::clamp(title, 0, static_cast<int>(TITLE_LIMIT))};
            for (RelayBoard::Window& w : board.windows)
                if (w.id == id_) {
                    if (w == mine) return false;
                    w = mine;
                    return true;
                }
            // A full board drops its first entry to make room.
            if (board.windows.size() >= RELAY_WINDOWS_LIMIT)
                board.windows.erase(board.windows.begin());
            board.windows.push_back(mine);
            return true;
        },
        false);
}

void LauncherRelay::stop_all() {
    with_board(
        [this](RelayBoard& board) {
            // seen_stop_ takes the new token too, so this launcher's own poll does not report its
            // own press.
            board.stop = new_stop_token(board.stop);
            seen_stop_ = board.stop;
            return true;
        },
        false);
}

bool LauncherRelay::seek_key_duty() {
    // wants_key_ keeps poll retrying for the stop-key lock while another launcher holds it.
    wants_key_ = true;
    if (!key_duty_)
        key_duty_ = FileLock::acquire(folder_ / "stopkey.lock", std::chrono::milliseconds(0));
    return key_duty();
}

void LauncherRelay::poll() {
    bool asked = false;
    with_board(
        [&](RelayBoard& board) {
            // Token 0 means no press yet; a token already seen, including our own, is skipped.
            if (board.stop != 0 && board.stop != seen_stop_) {
                seen_stop_ = board.stop;
                asked = true;
            }
            return false;
        },
        false);
    if (wants_key_ && !key_duty_) {
        key_duty_ = FileLock::acquire(folder_ / "stopkey.lock", std::chrono::milliseconds(0));
        // Emitted only on the poll where the lock is first obtained.
        if (key_duty_) emit key_duty_gained();
    }
    // Emitted after with_board has returned, so handlers run without the board lock held.
    if (asked) emit stop_asked();
}

}  // namespace launcher_ship
