#pragma once
// The unbounded FIFO between a run's reader and the UI thread's drain.

#include <QString>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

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
    std::optional<OutputItem> get_nowait() {
        std::lock_guard<std::mutex> lock(mu_);
        if (items_.empty()) return std::nullopt;
        OutputItem item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

private:
    std::mutex mu_;
    std::deque<OutputItem> items_;
};

}  // namespace launcher_ship
