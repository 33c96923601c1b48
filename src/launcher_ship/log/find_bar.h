#pragma once
// Working with the log: the find bar inside the log card, the view that holds still while the
// bar is open, and writing the log to a file the user picks.

#include <QList>
#include <QPointer>
#include <QString>
#include <QTextCursor>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace launcher_ship {

// The bar's commands: its links and its field's keys trigger them.
struct FindActions {
    QAction* previous;
    QAction* next;
    QAction* close;
};

// The find bar. Matches are kept as positions in the log and follow its changes, so the count
// stays right: output is searched only where it went in, a trim drops the matches it took, and
// a new needle searches the whole log again in slices of a few ms, so no keystroke holds the
// window. Only the matches in view are highlighted, which keeps a search for one letter cheap.
class LogFind : public QWidget {
  public:
    LogFind(QWidget* parent, QPlainTextEdit* log, const FindActions& actions);

    void open();  // shows the bar, the field focused with its text selected
    void close_bar();
    bool is_open() const { return open_; }
    void next();
    void previous();

    // 1-based number of the current match, 0 when there is none; the number of matches.
    int current() const { return current_; }
    int count() const { return static_cast<int>(starts_.size()); }
    // Matches as log positions, in order: where each starts, and where it ends (a match in a
    // long line may run over from one piece of it into the next).
    const std::vector<int>& matches() const { return starts_; }
    const std::vector<int>& match_ends() const { return ends_; }
    QString needle() const;
    // Highlights the matches now in view; the owner calls it after moving the view itself.
    void paint_highlights();
    // Searches what changed since the last search now, as far as one slice goes; the owner calls
    // it once its edit is complete (the log marks a long line's pieces after inserting them).
    void catch_up();
    // Whether part of the log is still to be searched.
    bool searching() const { return !scan_.isNull(); }

    // Called with true when the bar opens, false when it closes.
    std::function<void(bool)> on_toggle;

    QLineEdit* field() const { return field_; }
    QLabel* count_label() const { return count_label_; }
    // The field, then Previous, Next and Close.
    QList<QWidget*> tab_stops() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void rescan();  // finds every match again; keeps the current one where it was
    void on_change(int position, int removed, int added);
    void scan_from(int position);  // searches again from the line that holds `position` on
    void scan_slice();             // searches on for a few ms; the rest in a later turn
    void post_slice();
    void settle_current();  // the current match where the log moved it
    void hold_current();    // at_ on the current match
    void select_current();  // selects the current match in the log and brings it into view
    void show_count();

    FindActions actions_;
    QLineEdit* field_ = nullptr;
    QLabel* count_label_ = nullptr;
    QWidget* previous_link_ = nullptr;
    QWidget* next_link_ = nullptr;
    QWidget* close_link_ = nullptr;
    QPointer<QPlainTextEdit> log_;
    // Compared only, never used: its events still arrive while the log is being destroyed, when
    // the log may no longer be treated as a text edit.
    const QObject* log_viewport_ = nullptr;
    std::vector<int> starts_, ends_;
    int current_ = 0;
    QTextCursor at_;    // the current match; the document moves it along with its edits
    QTextCursor scan_;  // start of the next line to search; null when all is searched
    bool slice_posted_ = false;
    bool select_when_found_ = false;  // a new needle: bring its current match into view
    bool open_ = false;
};

// The log's view around an edit while the find bar is open: the line at the top stays at the top
// (or the first line, when the trim took it).
struct LogView {
    QTextCursor top;  // stays where it is when text goes in at its position
    int position = 0;
    int line_in_block = 0;
};
LogView keep_view(QPlainTextEdit* log);
// After the first `removed` characters of the log went: when they held the top line, the view
// goes to the log's first line.
void forget_removed(LogView& view, int removed);
void restore_view(QPlainTextEdit* log, const LogView& view);

// Writes `text` as UTF-8 with the platform's line ends, replacing the file only once it is all
// written. The system's error text on failure, nothing on success.
std::optional<QString> write_text_file(const QString& path, const QString& text);

// The file dialog behind one seam, so tests answer it instead of blocking.
class SaveDialog {
  public:
    virtual ~SaveDialog() = default;
    // The chosen path, or nothing when the user cancelled.
    virtual std::optional<QString> save_path(QWidget* parent, const QString& title,
                                             const QString& suggested) = 0;
};
SaveDialog& save_dialog();
// Installs `d` for the whole process (not owned); nullptr restores the platform's dialog.
SaveDialog* set_save_dialog(SaveDialog* d);

}  // namespace launcher_ship
