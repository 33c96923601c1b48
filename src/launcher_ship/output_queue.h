#pragma once
// The unbounded FIFO between a run's reader and the UI thread's drain.

#include <QString>
#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>
#include <variant>
#include <vector>

namespace launcher_ship {

// A piece of text for the log.
struct TextItem {
    QString text;
};
// The run with this serial has ended. A kind of its own, so no output text can pass for it.
struct EndOfRun {
    std::uint64_t run;
};
using OutputItem = std::variant<TextItem, EndOfRun>;

class OutputQueue {
public:
    void put(OutputItem item) {
        std::lock_guard<std::mutex> lock(mu_);
        items_.push_back(std::move(item));
    }
    // Each text as its own text item, in order, under one lock.
    void put_texts(std::vector<QString>& texts) {
        std::lock_guard<std::mutex> lock(mu_);
        for (QString& t : texts) items_.push_back(TextItem{std::move(t)});
    }
    // Items taken but not handled yet go back ahead of everything queued since.
    void put_front(std::deque<OutputItem> items) {
        std::lock_guard<std::mutex> lock(mu_);
        items.insert(items.end(), std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
        items_.swap(items);
    }
    // Everything queued so far, oldest first; the queue is left empty.
    std::deque<OutputItem> take_all() {
        std::deque<OutputItem> taken;
        std::lock_guard<std::mutex> lock(mu_);
        taken.swap(items_);
        return taken;
    }

private:
    std::mutex mu_;
    std::deque<OutputItem> items_;
};

}  // namespace launcher_ship
