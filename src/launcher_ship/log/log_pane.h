#pragma once
// The log card's content: the text area and its scrollbar, the find bar, "Find", "Save log…" and
// "Clear" with their keys, the trim, and where the view goes when text goes in.

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "launcher_ship/runner/output_queue.h"

class QLabel;
class QPlainTextEdit;
class QTextDocument;
class QWidget;

namespace ui_chrome {
class RoundScrollbar;
}

namespace launcher_ship {

class LogFind;

class LogPane : public QObject {
    Q_OBJECT
public:
    // `window` carries the keys and parents the dialogs.
    explicit LogPane(QWidget* window);

    // Builds the card's content into `card_body` (a column): the caption row, the find bar and
    // the text row. Once.
    void build(QWidget* card_body);
    bool built() const { return text_ != nullptr; }

    // While it answers true (the sign-in cover is up) Find and Save do nothing.
    void set_blocked(std::function<bool()> blocked) { blocked_ = std::move(blocked); }

    // Puts items into the log in order, calling `end_run` for each end-of-run item at its place.
    // A `timed` call stops after a few tens of ms and leaves the rest in `items` (true then).
    bool put(std::deque<OutputItem>& items, bool timed,
             const std::function<void(std::uint64_t)>& end_run);
    // The same result as appending each text in turn, applied to the log at once.
    void append_batch(const QStringList& texts);

    void open_find();
    void save();
    void clear();

    QString text() const;                  // the log as the user would copy it
    QTextDocument* document() const;
    bool saving() const { return saving_; }  // a save's thread is writing

private:
    void save_done(const std::optional<QString>& why);  // the save's thread is done

    QWidget* window_;
    std::function<bool()> blocked_;
    QPlainTextEdit* text_ = nullptr;
    ui_chrome::RoundScrollbar* scrollbar_ = nullptr;
    LogFind* find_ = nullptr;
    QLabel* save_link_ = nullptr;
    bool saving_ = false;
};

}  // namespace launcher_ship
