#include <QLabel>
#include <QVBoxLayout>

#include "launcher_ship/labels.h"
#include "launcher_ship/settings/choices_file.h"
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

namespace {

constexpr int WRAP = 520;

// Builds the panel's elements into one column, with the spacing each element keeps.
class Panel {
public:
    explicit Panel(QWidget* host) : host_(host), col_(new QVBoxLayout(host)) {
        col_->setContentsMargins(0, 0, 0, 0);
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

    void separator(int above = 6) {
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
        bl->addWidget(new RoundRadio(block, e.label, var, e.label), 0, Qt::AlignLeft);
        for (int i = 0; i < e.lines.size(); ++i) {
            if (i == 0) bl->addSpacing(2);
            bl->addWidget(wrapped(block, e.lines[i], ui_font(8, true)));
        }
        add(block);
        col_->addSpacing(below);
    }

    void add(QWidget* w) { col_->addWidget(w); }
    void spacing(int px) { col_->addSpacing(px); }
    void end() { col_->addStretch(1); }

    static QLabel* wrapped(QWidget* parent, const QString& text, const QFont& font) {
        return make_wrapped_label(parent, text, MUTED, font, WRAP);
    }

private:
    QWidget* host_;
    QVBoxLayout* col_;
};

}  // namespace

SettingsPanel::SettingsPanel(QWidget* host, QLabel* hint, ScrollPane* scroll, ChoicesStore* store,
                             QObject* parent)
    : QObject(parent),
      host_(host),
      hint_(hint),
      scroll_(scroll),
      store_(store),
      phone_(new BoolVar(true, this)),
      afk_(new BoolVar(true, this)),
      login_(new BoolVar(false, this)),
      safety_(new StringVar(QStringLiteral("Safety"), this)),
      pot_style_(new StringVar(QStringLiteral("Balanced"), this)),
      course_(new StringVar(QStringLiteral("Canifis Rooftop"), this)) {
    setObjectName(QStringLiteral("settings_panel"));
    for (StringVar* v : {course_, safety_, pot_style_})
        connect(v, &StringVar::changed, this, [this] {
            if (restoring_) return;
            if (store_ && shown_for_) store_->set_options(*shown_for_, stored_values(*shown_for_));
            emit choice_changed();
        });
}

namespace {

struct Setting {
    const char* key;
    const std::vector<OptionEntry>* table;
    const char* default_label;
};

// The settings each script has, in the order of its command line.
std::vector<Setting> settings_of(const QString& file_name) {
    if (file_name == QLatin1String("agility.py"))
        return {{"course", &AGILITY_COURSES, "Canifis Rooftop"}, {"safety", &GEMSTONE_SAFETY, "Safety"}};
    if (file_name == QLatin1String("gemstone_crab.py"))
        return {{"safety", &GEMSTONE_SAFETY, "Safety"}, {"pot_style", &GEMSTONE_POT_STYLES, "Balanced"}};
    return {};
}

}  // namespace

StringVar* SettingsPanel::var_for(const QString& key) const {
    if (key == QLatin1String("course")) return course_;
    if (key == QLatin1String("safety")) return safety_;
    if (key == QLatin1String("pot_style")) return pot_style_;
    return nullptr;
}

std::map<QString, QString> SettingsPanel::stored_values(const QString& file_name) const {
    std::map<QString, QString> out;
    for (const Setting& s : settings_of(file_name)) {
        const QString key = QString::fromLatin1(s.key);
        if (std::optional<QString> v = value_for_label(*s.table, var_for(key)->get())) out[key] = *v;
    }
    return out;
}

void SettingsPanel::restore(const QString& file_name, const std::map<QString, QString>& stored) {
    restoring_ = true;
    for (const Setting& s : settings_of(file_name)) {
        const QString key = QString::fromLatin1(s.key);
        std::optional<QString> label;
        if (const auto it = stored.find(key); it != stored.end()) label = label_for_value(*s.table, it->second);
        var_for(key)->set(label.value_or(QString::fromLatin1(s.default_label)));
    }
    restoring_ = false;
}

QStringList SettingsPanel::arguments_for(const QString& file_name) const {
    return option_arguments(file_name, course_->get(), safety_->get(), pot_style_->get());
}

void SettingsPanel::setting_row(const QString& title, const QString& hint, BoolVar* var) {
    QWidget* parent = host_;
    auto* frame = make_frame(parent, PANEL);
    auto* l = new QVBoxLayout(frame);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(new RoundCheck(frame, title, var, false), 0, Qt::AlignLeft);
    auto* text = make_label(frame, hint + QStringLiteral("  \u00b7  coming soon"), MUTED, ui_font(8, true));
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    l->addWidget(text);
    if (auto* col = qobject_cast<QVBoxLayout*>(parent->layout())) {
        col->addWidget(frame);
        col->addSpacing(10);
    }
}

void SettingsPanel::show_for(const std::optional<QString>& file, bool force) {
    const bool has_panel =
        !host_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty();
    if (!force && file == shown_for_ && has_panel) return;
    if (store_ && file && file != shown_for_) restore(*file, store_->options_for(*file));

    shown_for_ = file;
    for (QWidget* w : host_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete w;
    delete host_->layout();
    if (scroll_) scroll_->moveto(0.0);

    const QString name = file.value_or(QString());
    hint_->setText(settings_hint_for(name));

    Panel panel(host_);
    if (name == QLatin1String("agility.py")) {
        panel.caption(QStringLiteral("HOW TO START"));
        for (const QString& line : AGILITY_HOW_TO) panel.bullet(line);
        panel.separator();
        panel.caption(QStringLiteral("COURSE"));
        for (const OptionEntry& e : AGILITY_COURSES) panel.choice(e, course_, 12);
        panel.separator();
        panel.caption(QStringLiteral("SAFETY"));
        for (const OptionEntry& e : GEMSTONE_SAFETY) panel.choice(e, safety_, 12);
    } else if (name == QLatin1String("gemstone_crab.py")) {
        panel.caption(QStringLiteral("HOW TO START"));
        for (const QString& line : GEMSTONE_HOW_TO) panel.bullet(line);
        panel.separator();
        panel.caption(QStringLiteral("SAFETY"));
        for (const OptionEntry& e : GEMSTONE_SAFETY) panel.choice(e, safety_, 12);
        panel.separator(4);
        panel.caption(QStringLiteral("BOOST TIMING"));
        for (const OptionEntry& e : GEMSTONE_POT_STYLES) panel.choice(e, pot_style_, 10);
    } else {
        setting_row(QStringLiteral("Phone breaks"),
                     QStringLiteral("Short AFK pauses while mining / skilling."), phone_);
        setting_row(QStringLiteral("Idle breaks"),
                     QStringLiteral("Longer rest windows during a session."), afk_);
        setting_row(QStringLiteral("Login / logout"),
                     QStringLiteral("Hop worlds or re-log on a schedule."), login_);
    }
    panel.end();
    order_window_tabs(host_->window());  // the new rows joined the focus chain at its end
}

}  // namespace launcher_ship
