#pragma once
// The log card's content: the text area and its scrollbar, the find bar, the log's commands as
// actions (the card's links, the keys and the context menu trigger them), the trim, and where
// the view goes when text goes in.

#include <QList>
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

class QAction;
class QPlainTextEdit;
class QWidget;

namespace ui_chrome {
class RoundScrollbar;
}

namespace launcher_ship {

class LinkLabel;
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
    // the text row, and gives the window the actions' keys. Once.
    void build(QWidget* card_body);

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

    // The log's commands, each a named action with its text, key and tooltip; they exist from
    // construction and act once the card is built. Find and save do nothing while blocked; next
    // and previous open the find bar while it is closed; close is enabled while it is open.
    QAction* find_action() const { return find_; }
    QAction* find_next_action() const { return find_next_; }
    QAction* find_previous_action() const { return find_previous_; }
    QAction* close_find_action() const { return close_find_; }
    QAction* save_action() const { return save_; }
    QAction* clear_action() const { return clear_; }
    QAction* copy_all_action() const { return copy_all_; }
    QAction* open_logs_action() const { return open_logs_; }

    QString text() const;                    // the log as the user would copy it
    bool saving() const { return saving_; }  // a save's thread is writing

    // The view follows the log's end until the user scrolls away from it; then it holds still,
    // and the pill counts the lines that came since. Scrolling back to the end, or the pill,
    // follows again.
    bool following() const { return following_; }
    void follow();

    // The card's Tab stops in reading order: the caption row's links, the find bar's field and
    // links, the log, the new-lines pill. None before build().
    QList<QWidget*> tab_stops() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void open_find();
    void find_next(bool forward);
    void open_logs();
    void save();
    void copy_all();
    void clear();
    void save_done(const QString& path,
                   const std::optional<QString>& why);  // the save's thread is done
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
    LogFind* find_bar_ = nullptr;
    // The caption row's links.
    LinkLabel* open_logs_link_ = nullptr;
    LinkLabel* find_link_ = nullptr;
    LinkLabel* save_link_ = nullptr;
    LinkLabel* clear_link_ = nullptr;
    // The commands.
    QAction* find_ = nullptr;
    QAction* find_next_ = nullptr;
    QAction* find_previous_ = nullptr;
    QAction* close_find_ = nullptr;
    QAction* save_ = nullptr;
    QAction* clear_ = nullptr;
    QAction* copy_all_ = nullptr;
    QAction* open_logs_ = nullptr;
    NewLinesPill* pill_ = nullptr;
    LogFormats formats_;  // the scripts' styles, drawn
    std::filesystem::path logs_folder_;
    QString save_folder_;
    bool saving_ = false;
    bool following_ = true;
    bool placing_ = false;           // the pane moves the view itself: not the user's scrolling
    std::int64_t unseen_lines_ = 0;  // line feeds that came in while the view held
};

}  // namespace launcher_ship
