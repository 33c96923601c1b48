/*
 * Keeps one variable per setting of every script table, and builds a column of widgets bound to
 * those variables for the selected script. The constructor creates the variables from
 * all_settings. It hooks each radio variable so that a user change writes the shown script's
 * values to the store and emits choice_changed. restore raises restoring_ so that its own writes
 * skip that hook. show_for loads the new script's stored choices, removes the old widgets and
 * layout, and refills the host through the Panel helper, collecting each radio into stops_.
 */
#include <QLabel>
#include <QVBoxLayout>

#include "launcher_ship/labels.h"
#include "launcher_ship/settings/choices_store.h"
#include "launcher_ship/settings/script_options.h"
#include "launcher_ship/settings/settings_panel.h"
#include "launcher_ship/tab_order.h"
#include "ui_chrome/fonts.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/scroll_pane.h"
#include "ui_chrome/toggles.h"
#include "ui_chrome/variables.h"
#include "ui_chrome/widget_base.h"

namespace launcher_ship {

using namespace ui_chrome;
using Kind = SettingDescriptor::Kind;

namespace {

// The wrap width passed to every wrapped label of the panel, bullets and description lines alike.
constexpr int WRAP = 520;

// Builds the panel's elements into one column, with the spacing each element keeps.
class Panel {
  public:
    // Installs a new QVBoxLayout on host, so host must have no layout yet; show_for deletes the
    // old one before building a Panel.
    Panel(QWidget* host, QList<QWidget*>& stops)
        : host_(host), col_(new QVBoxLayout(host)), stops_(stops) {
        col_->setContentsMargins(0, 0, 0, 0);
        // With zero spacing, every gap in the column comes from each element's own addSpacing
        // calls, for example 8 under a caption and 6 under a bullet.
        col_->setSpacing(0);
    }

    void caption(const QString& text) {
        add(make_label(host_, text, MUTED, ui_font(8, true)));
        col_->addSpacing(8);
    }

    void bullet(const QString& text) {
        add(wrapped(host_, QStringLiteral("\u2022  ") + text, ui_font(9, true)));
        col_->addSpacing(6);
    }

    void separator(int above) {
        col_->addSpacing(above);
        auto* line = make_frame(host_, LINE);
        line->setFixedHeight(1);
        col_->addWidget(line);
        col_->addSpacing(14);
    }

    // A radio on `var` for the entry, then its description lines.
    void choice(const OptionEntry& e, StringVar* var, int below) {
        auto* block = make_frame(host_, PANEL);
        auto* bl = new QVBoxLayout(block);
        bl->setContentsMargins(0, 0, 0, 0);
        bl->setSpacing(0);
        // The radio is bound to var with the entry's label as its value, so the variable holds
        // labels; stored_values and option_value map them to command-line values through the
        // table.
        auto* radio = new RoundRadio(block, e.label, var, e.label);
        stops_ << radio;
        bl->addWidget(radio, 0, Qt::AlignLeft);
        for (int i = 0; i < e.lines.size(); ++i) {
            // The 2-pixel gap only separates the radio from its first description line; an entry
            // without lines gets none.
            if (i == 0) bl->addSpacing(2);
            bl->addWidget(wrapped(block, e.lines[i], ui_font(8, true)));
        }
        add(block);
        col_->addSpacing(below);
    }

    // A disabled check box on `var`, then its hint marked as not there yet.
    void check_row(const QString& title, const QString& hint, BoolVar* var) {
        auto* frame = make_frame(host_, PANEL);
        auto* l = new QVBoxLayout(frame);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        l->addWidget(new RoundCheck(frame, title, var, false), 0, Qt::AlignLeft);
        auto* text = make_label(frame, hint + QStringLiteral("  \u00b7  coming soon"), MUTED,
                                ui_font(8, true));
        text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        l->addWidget(text);
        add(frame);
        col_->addSpacing(10);
    }

    void add(QWidget* w) { col_->addWidget(w); }
    void end() { col_->addStretch(1); }

    static QLabel* wrapped(QWidget* parent, const QString& text, const QFont& font) {
        return make_wrapped_label(parent, text, MUTED, font, WRAP);
    }

  private:
    QWidget* host_;
    QVBoxLayout* col_;
    QList<QWidget*>& stops_;
};

// Returns null for a key the map lacks; the named accessors such as course() dereference the
// result directly, so they rely on the key belonging to some table's setting.
template <typename Var>
Var* find_var(const std::map<QString, Var*>& vars, const QString& key) {
    const auto it = vars.find(key);
    return it == vars.end() ? nullptr : it->second;
}

}  // namespace

SettingsPanel::SettingsPanel(QWidget* host, QLabel* hint, ScrollPane* scroll, ChoicesStore* store,
                             QObject* parent)
    : QObject(parent), host_(host), hint_(hint), scroll_(scroll), store_(store) {
    setObjectName(QStringLiteral("settings_panel"));
    // all_settings lists each setting once, so a setting that two scripts share gets a single
    // variable and one choice for both.
    for (const SettingDescriptor* d : all_settings()) {
        if (d->kind == Kind::check) {
            checks_[d->key] = new BoolVar(d->default_checked, this);
            continue;
        }
        auto* var = new StringVar(d->default_label, this);
        choices_[d->key] = var;
        // A change saves every radio value of the shown script, not just the one that changed;
        // with no store, or with the general panel shown (shown_for_ empty), only the signal goes
        // out.
        connect(var, &StringVar::changed, this, [this] {
            if (restoring_) return;
            if (store_ && shown_for_) store_->set_options(*shown_for_, stored_values(*shown_for_));
            emit choice_changed();
        });
    }
}

StringVar* SettingsPanel::choice_var(const QString& key) const {
    return find_var(choices_, key);
}
BoolVar* SettingsPanel::check_var(const QString& key) const {
    return find_var(checks_, key);
}

StringVar& SettingsPanel::course() const {
    return *choice_var(COURSE_SETTING.key);
}
StringVar& SettingsPanel::safety() const {
    return *choice_var(SAFETY_SETTING.key);
}
StringVar& SettingsPanel::pot_style() const {
    return *choice_var(POT_STYLE_SETTING.key);
}
BoolVar& SettingsPanel::phone_breaks() const {
    return *check_var(PHONE_BREAKS_SETTING.key);
}
BoolVar& SettingsPanel::idle_breaks() const {
    return *check_var(IDLE_BREAKS_SETTING.key);
}
BoolVar& SettingsPanel::relog() const {
    return *check_var(RELOG_SETTING.key);
}

std::map<QString, QString> SettingsPanel::stored_values(const QString& file_name) const {
    std::map<QString, QString> out;
    for (const SettingDescriptor* d : script_settings(file_name).settings) {
        if (d->kind != Kind::radio) continue;
        // A label that matches no entry is left out, so the returned map never holds a value that
        // the table lacks.
        if (std::optional<QString> v = value_for_label(*d->values, choice_var(d->key)->get()))
            out[d->key] = *v;
    }
    return out;
}

void SettingsPanel::restore(const QString& file_name, const std::map<QString, QString>& stored) {
    // show_for calls restore before it updates shown_for_, so without this flag the set calls
    // below would save the new script's values under the old script's name.
    restoring_ = true;
    for (const SettingDescriptor* d : script_settings(file_name).settings) {
        if (d->kind != Kind::radio) continue;
        std::optional<QString> label;
        if (const auto it = stored.find(d->key); it != stored.end())
            label = label_for_value(*d->values, it->second);
        // A stored value that the table no longer has leaves label empty, so the setting falls
        // back to its default instead of keeping another script's choice.
        choice_var(d->key)->set(label.value_or(d->default_label));
    }
    restoring_ = false;
}

QStringList SettingsPanel::arguments_for(const QString& file_name) const {
    std::map<QString, QString> labels;
    // Every variable goes in, including settings this script lacks; option_arguments keeps only
    // those in the script's own table.
    for (const auto& [key, var] : choices_) labels[key] = var->get();
    return option_arguments(file_name, labels);
}

void SettingsPanel::show_for(const std::optional<QString>& file, bool force) {
    // Having no direct child widget means nothing is built, and then even the same script is built
    // again.
    const bool has_panel =
        !host_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty();
    if (!force && file == shown_for_ && has_panel) return;
    // Choices are loaded only when switching to another named script; a forced rebuild of the same
    // script keeps the current values, and the general panel loads nothing.
    if (store_ && file && file != shown_for_) restore(*file, store_->options_for(*file));

    shown_for_ = file;
    stops_.clear();
    // The old widgets go first, then the layout, because Panel's new QVBoxLayout(host) can only be
    // installed on a host without one.
    for (QWidget* w : host_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete w;
    delete host_->layout();
    if (scroll_) scroll_->moveto(0.0);

    // No file becomes an empty name, which script_settings maps to the general table.
    const ScriptSettings& table = script_settings(file.value_or(QString()));
    hint_->setText(table.hint);

    Panel panel(host_, stops_);
    if (!table.how_to.isEmpty()) {
        panel.caption(QStringLiteral("HOW TO START"));
        for (const QString& line : table.how_to) panel.bullet(line);
    }
    for (const SettingDescriptor* d : table.settings) {
        if (d->kind == Kind::check) {
            panel.check_row(d->caption, d->hint, check_var(d->key));
            continue;
        }
        // Each radio setting opens with a line placed gap_above below the previous element, then
        // its caption, then one block per entry in table order.
        panel.separator(d->gap_above);
        panel.caption(d->caption);
        for (const OptionEntry& e : *d->values) panel.choice(e, choice_var(d->key), d->block_below);
    }
    panel.end();
    order_window_tabs(host_->window());  // the new rows joined the focus chain at its end
}

}  // namespace launcher_ship
