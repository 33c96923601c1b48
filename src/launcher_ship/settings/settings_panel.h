#pragma once
// The settings card's panel: how to start the selected script and the choices it accepts, the
// choices' values, and the command-line options they give.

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

    // A script's choices as the choices file keeps them: setting name ("course", "safety",
    // "pot_style") to its command-line value, for the settings `file_name` has.
    std::map<QString, QString> stored_values(const QString& file_name) const;
    // Sets the choices of `file_name` from stored values; a setting with no stored value, or one
    // that is not among its values, gets its default.
    void restore(const QString& file_name, const std::map<QString, QString>& stored);

    ui_chrome::StringVar& course() const { return *course_; }
    ui_chrome::StringVar& safety() const { return *safety_; }
    ui_chrome::StringVar& pot_style() const { return *pot_style_; }
    ui_chrome::BoolVar& phone_breaks() const { return *phone_; }
    ui_chrome::BoolVar& idle_breaks() const { return *afk_; }
    ui_chrome::BoolVar& relog() const { return *login_; }

signals:
    void choice_changed();  // the user changed a choice (not restore)

private:
    ui_chrome::StringVar* var_for(const QString& key) const;
    void setting_row(const QString& title, const QString& hint, ui_chrome::BoolVar* var);

    QWidget* host_;
    QLabel* hint_;
    ui_chrome::ScrollPane* scroll_;
    ChoicesStore* store_;
    ui_chrome::BoolVar* phone_;
    ui_chrome::BoolVar* afk_;
    ui_chrome::BoolVar* login_;
    ui_chrome::StringVar* safety_;
    ui_chrome::StringVar* pot_style_;
    ui_chrome::StringVar* course_;
    std::optional<QString> shown_for_;  // script the shown panel was built for
    bool restoring_ = false;
};

}  // namespace launcher_ship
