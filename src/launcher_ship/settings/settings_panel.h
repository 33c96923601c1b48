#pragma once
// The settings card's panel: how to start the selected script and the choices it accepts, the
// choices' values, and the command-line options they give, all from the script's table
// (script_options.h).

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>

class QLabel;
class QWidget;

namespace ui_chrome {
class BoolVar;
class ScrollPane;
class StringVar;
}  // namespace ui_chrome

namespace launcher_ship {

class ChoicesStore;

class SettingsPanel : public QObject {
    Q_OBJECT
  public:
    // Builds into `host` (the scroll pane's body) and writes the card's hint line. The choices
    // of each script come from `store` and every change goes to it (none: kept nowhere).
    SettingsPanel(QWidget* host, QLabel* hint, ui_chrome::ScrollPane* scroll, ChoicesStore* store,
                  QObject* parent);

    // Shows the panel of `file` (a script file name; nothing: the general one). Without `force`
    // a panel already built for the same script stays as it is. Another script's panel first
    // takes that script's stored choices.
    void show_for(const std::optional<QString>& file, bool force);
    const std::optional<QString>& shown_for() const { return shown_for_; }

    // The options to start `file_name` with, from the current choices.
    QStringList arguments_for(const QString& file_name) const;

    // A script's choices as the choices file keeps them: setting key ("course", "safety",
    // "pot_style") to its command-line value, for the settings `file_name` has.
    std::map<QString, QString> stored_values(const QString& file_name) const;
    // Sets the choices of `file_name` from stored values; a setting with no stored value, or one
    // that is not among its values, gets its default.
    void restore(const QString& file_name, const std::map<QString, QString>& stored);

    // The variable of a setting by its key: the chosen label of a radio setting, the state of a
    // check box; none for a key no table has.
    ui_chrome::StringVar* choice_var(const QString& key) const;
    ui_chrome::BoolVar* check_var(const QString& key) const;

    ui_chrome::StringVar& course() const;
    ui_chrome::StringVar& safety() const;
    ui_chrome::StringVar& pot_style() const;
    ui_chrome::BoolVar& phone_breaks() const;
    ui_chrome::BoolVar& idle_breaks() const;
    ui_chrome::BoolVar& relog() const;

    // The shown panel's Tab stops in reading order: every radio, since the one that is its
    // group's stop changes with the choice and each must already stand at its place when it
    // becomes the stop. The check boxes are not there yet and take no focus.
    const QList<QWidget*>& tab_stops() const { return stops_; }

  signals:
    void choice_changed();  // the user changed a choice (not restore)

  private:
    // Where the panel goes and what it tells.
    QWidget* host_;
    QLabel* hint_;
    ui_chrome::ScrollPane* scroll_;
    ChoicesStore* store_;
    // One variable per setting of every table, by key: a setting two scripts share is one.
    std::map<QString, ui_chrome::StringVar*> choices_;
    std::map<QString, ui_chrome::BoolVar*> checks_;
    // The script the shown panel was built for.
    std::optional<QString> shown_for_;
    QList<QWidget*> stops_;  // the shown panel's radios, top to bottom
    bool restoring_ = false;
};

}  // namespace launcher_ship
