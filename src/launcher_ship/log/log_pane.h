#pragma once
// The log card's content: the text area and its scrollbar, the find bar, "Find", "Save log…" and
// "Clear" with their keys, the trim, and where the view goes when text goes in.

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>

#include "launcher_ship/log/log_style.h"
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
class NewLinesPill;

// Where "Save log…" offers to save: the Documents folder, else the home folder (never the
// launcher's working folder).
QString save_folder(const QString& documents, const QString& home);
QString save_folder();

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

    // The folder "Open logs" opens (every run's log file).
    void set_logs_folder(std::filesystem::path folder) { logs_folder_ = std::move(folder); }
    // Where "Save log…" offers to save; empty: save_folder().
    void set_save_folder(QString folder) { save_folder_ = std::move(folder); }

    void open_find();
    void open_logs();
    void save();
    void clear();

    QString text() const;                  // the log as the user would copy it
    QTextDocument* document() const;
    bool saving() const { return saving_; }  // a save's thread is writing

    // The view follows the log's end until the user scrolls away from it; then it holds still,
    // and the pill counts the lines that came since. Scrolling back to the end, or the pill,
    // follows again.
    bool following() const { return following_; }
    void follow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void save_done(const QString& path, const std::optional<QString>& why);  // the save's thread is done
    void scrolled(int value);
    void range_changed();
    void place_pill();
    void show_pill(bool show);  // with the room it takes at the text's bottom
    void caret_to_end();
    void find_toggled(bool open);

    QWidget* window_;
    std::function<bool()> blocked_;
    QPlainTextEdit* text_ = nullptr;
    ui_chrome::RoundScrollbar* scrollbar_ = nullptr;
    LogFind* find_ = nullptr;
    QLabel* save_link_ = nullptr;
    NewLinesPill* pill_ = nullptr;
    LogFormats formats_;  // the scripts' styles, drawn
    std::filesystem::path logs_folder_;
    QString save_folder_;
    bool saving_ = false;
    bool following_ = true;
    bool placing_ = false;          // the pane moves the view itself: not the user's scrolling
    std::int64_t unseen_lines_ = 0;  // line feeds that came in while the view held
};

}  // namespace launcher_ship
