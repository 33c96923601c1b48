#pragma once
// The FIFO between a run's reader and the UI thread's drain, bounded in bytes: a reader that
// finds it full waits, stops reading its pipe, and so makes the script wait on its writes as a
// terminal would. What a run holds in memory never grows with how much the script prints.

#include <QString>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>
#include <variant>
#include <vector>

#include "launcher_ship/runner/text_style.h"

namespace launcher_ship {

// A piece of text for the log: one append, or with `per_line` one append for each line feed
// in it (the reader hands a whole read's lines over at once this way).
// `runs` are its styles (see text_style.h), empty for plain text.
struct TextItem {
    QString text;
    bool per_line = false;
    std::vector<StyleRun> runs = {};
};
// The run with this serial has ended. A kind of its own, so no output text can pass for it.
struct EndOfRun {
    std::uint64_t run;
};
using OutputItem = std::variant<TextItem, EndOfRun>;

// What an item costs the queue: its characters and the bookkeeping around them.
inline constexpr std::size_t ITEM_BYTES = 64;
inline std::size_t queued_bytes(const TextItem& t) {
    return ITEM_BYTES + static_cast<std::size_t>(t.text.size()) * sizeof(QChar) +
           t.runs.size() * sizeof(StyleRun);
}
inline std::size_t queued_bytes(const OutputItem& item) {
    return item.index() == 0 ? queued_bytes(std::get<TextItem>(item)) : ITEM_BYTES;
}

class OutputQueue {
  public:
    static constexpr std::size_t DEFAULT_LIMIT = 4u << 20;
    explicit OutputQueue(std::size_t limit = DEFAULT_LIMIT) : limit_(limit) {}

    // The reader's side: waits while the queue holds its limit or more, then queues the item
    // (one item may go over the limit; the reader keeps its items small). Once closed, drops it.
    void put(TextItem item) {
        const std::size_t size = queued_bytes(item);
        std::unique_lock<std::mutex> lock(mu_);
        room_.wait(lock, [&] { return closed_ || bytes_ < limit_; });
        if (closed_) return;
        bytes_ += size;
        items_.emplace_back(std::move(item));
    }
    void put(EndOfRun item) {
        std::lock_guard<std::mutex> lock(mu_);
        if (closed_) return;
        bytes_ += ITEM_BYTES;
        items_.emplace_back(item);
    }
    // The UI thread's side: queues at once, never waiting (its own few lines).
    void put_now(TextItem item) {
        const std::size_t size = queued_bytes(item);
        std::lock_guard<std::mutex> lock(mu_);
        bytes_ += size;
        items_.emplace_back(std::move(item));
    }
    // Items taken but not handled yet go back ahead of everything queued since.
    void put_front(std::deque<OutputItem> items) {
        std::lock_guard<std::mutex> lock(mu_);
        for (const OutputItem& i : items) bytes_ += queued_bytes(i);
        items.insert(items.end(), std::make_move_iterator(items_.begin()),
                     std::make_move_iterator(items_.end()));
        items_.swap(items);
    }
    // Everything queued so far, oldest first; the queue is left empty and a waiting reader goes
    // on. `was_full`: the queue held its limit, so a reader was (or would have been) waiting.
    std::deque<OutputItem> take_all(bool* was_full = nullptr) {
        std::deque<OutputItem> taken;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (was_full) *was_full = bytes_ >= limit_;
            taken.swap(items_);
            bytes_ = 0;
        }
        room_.notify_all();
        return taken;
    }
    bool empty() {
        std::lock_guard<std::mutex> lock(mu_);
        return items_.empty();
    }
    // From now on nothing waits and nothing is kept (the window has gone).
    void close() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            closed_ = true;
            items_.clear();
            bytes_ = 0;
        }
        room_.notify_all();
    }

  private:
    const std::size_t limit_;
    std::mutex mu_;
    std::condition_variable room_;
    std::deque<OutputItem> items_;
    std::size_t bytes_ = 0;
    bool closed_ = false;
};

}  // namespace launcher_ship
