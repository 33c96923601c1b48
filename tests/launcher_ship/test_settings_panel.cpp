// The settings panel on its own (no window around it): what each script's panel holds, top to
// bottom with its spacing; choices made by real clicks and keys, and where they go; choices
// restored from a choices file; the command line each script gets; the tables against the catalog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "launcher_ship/catalog.h"
#include "launcher_ship/settings/choices_store.h"
#include "launcher_ship/settings/script_options.h"
#include "launcher_ship/settings/settings_panel.h"
#include "ui_chrome/fonts.h"
#include "ui_chrome/scroll_pane.h"
#include "ui_chrome/toggles.h"
#include "ui_chrome/variables.h"

using namespace launcher_ship;
namespace fs = std::filesystem;

namespace {

// A label's font as the panel's rules name it.
QString font_name(const QFont& f) {
    if (f == ui_chrome::ui_font(8, true)) return QStringLiteral("8b");
    if (f == ui_chrome::ui_font(9, true)) return QStringLiteral("9b");
    return QStringLiteral("font?");
}

QString label_text(const QLabel* l) {
    QString out = QStringLiteral("label ") + font_name(l->font());
    if (l->wordWrap()) out += QStringLiteral(" wrap%1").arg(l->maximumWidth());
    return out + QLatin1Char(' ') + l->text();
}

void describe(const QLayout* layout, QStringList& out);

// One element of the panel: a label, a radio, a check box, a line, or a frame and what it holds.
void describe(QWidget* w, QStringList& out) {
    if (auto* r = qobject_cast<ui_chrome::RoundRadio*>(w)) {
        out << QStringLiteral("radio ") + r->lbl->text() + QStringLiteral(" = ") + r->value;
    } else if (auto* c = qobject_cast<ui_chrome::RoundCheck*>(w)) {
        out << QStringLiteral("check ") + c->lbl->text() +
                   (c->checked() ? QStringLiteral(" on") : QStringLiteral(" off")) +
                   (c->enabled ? QStringLiteral(" enabled") : QStringLiteral(" disabled"));
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        out << label_text(l);
    } else if (w->layout()) {
        out << QStringLiteral("[");
        describe(w->layout(), out);
        out << QStringLiteral("]");
    } else {
        out << QStringLiteral("line %1").arg(w->maximumHeight());
    }
}

// The items of a column in order: widgets, fixed spaces ("+8") and the closing stretch.
void describe(const QLayout* layout, QStringList& out) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QSpacerItem* s = item->spacerItem()) {
            out << (s->sizePolicy().verticalPolicy() == QSizePolicy::Expanding
                        ? QStringLiteral("stretch")
                        : QStringLiteral("+%1").arg(s->sizeHint().height()));
        } else if (QWidget* w = item->widget()) {
            describe(w, out);
        }
    }
}

// What the panel's rules say each element is, written out apart from the code that builds it.
QStringList caption(const QString& text) {
    return {"label 8b " + text, "+8"};
}
QStringList bullets(const QStringList& lines) {
    QStringList out;
    for (const QString& l : lines)
        out << QString::fromUtf8("label 9b wrap520 \xe2\x80\xa2  ") + l << "+6";
    return out;
}
QStringList separator(int above) {
    return {QStringLiteral("+%1").arg(above), "line 1", "+14"};
}
QStringList block(const QString& label, const QStringList& lines, int below) {
    QStringList out{"[", "radio " + label + " = " + label};
    for (int i = 0; i < lines.size(); ++i) {
        if (i == 0) out << "+2";
        out << "label 8b wrap520 " + lines[i];
    }
    return out << "]" << QStringLiteral("+%1").arg(below);
}
QStringList row(const QString& title, const QString& hint, bool on) {
    return {"[", "check " + title + (on ? " on" : " off") + " disabled",
            "label 8b " + hint + QString::fromUtf8("  \xc2\xb7  coming soon"), "]", "+10"};
}

QStringList safety_section(int above) {
    return separator(above) + caption("SAFETY") +
           block(
               "Safety",
               {"Looks like a focused player. Natural AFK, rare tab checks, short reaction delay.",
                "Best XP of the three. Fine for most accounts."},
               12) +
           block("Safety+",
                 {"More hesitation and wider timing. Fewer interface clicks, phone-like pauses.",
                  "Lower action density. Better for accounts you care about."},
                 12) +
           block("Safety++",
                 {"Plays like someone half-watching. Long reactions, long breaks, almost no tab "
                  "spam.",
                  "Lowest action density. Use on mains you do not want to risk."},
                 12);
}

const QStringList AGILITY_PANEL =
    caption("HOW TO START") +
    bullets({"Stand at the start of the selected course.",
             "Bring food. The bot eats when HP is low after a failed obstacle.",
             "Marks of grace on the rooftop are picked up automatically.",
             "Status should read In game, then press the green Run button.",
             "Scroll down for Safety."}) +
    separator(6) + caption("COURSE") +
    block("Canifis Rooftop",
          {"Level 40. Start north of Canifis bank by the tall tree. Priest in Peril required."},
          12) +
    block("Seers' Village Rooftop",
          {"Level 60. Start at the SE outer wall of Seers' Village bank."}, 12) +
    safety_section(6) + QStringList{"stretch"};

const QStringList GEMSTONE_PANEL =
    caption("HOW TO START") +
    bullets(
        {"Start standing at a Gemstone Crab (any of the three sites).",
         "The bot automatically detects combat pots in your inventory and drinks them using Boost "
         "timing below.",
         "When the crab dies it crawls through the cave to the next site. Stay in the crab area.",
         "Status should read In game, then press the green Run button.",
         "Scroll down for bot settings."}) +
    safety_section(6) + separator(4) + caption("BOOST TIMING") +
    block("Keep stats high",
          {QString::fromUtf8("Sip after the boost has dropped 20\xe2\x80\x93"
                             "40%.")},
          10) +
    block("Balanced",
          {QString::fromUtf8("Sip after the boost has dropped 70\xe2\x80\x93"
                             "90%.")},
          10) +
    block("Let pots wear off", {"Wait until the boost is gone, then drink."}, 10) +
    QStringList{"stretch"};

const QStringList GENERAL_PANEL =
    row("Phone breaks", "Short AFK pauses while mining / skilling.", true) +
    row("Idle breaks", "Longer rest windows during a session.", true) +
    row("Login / logout", "Hop worlds or re-log on a schedule.", false) + QStringList{"stretch"};

// A panel in a window of its own, laid out as the settings card lays it out: the hint line over
// the scroll pane whose body the panel fills. `settings` (none: no choices file) is the choices
// file the panel's store reads and writes.
class SettingsPanelTest : public ::testing::Test {
  protected:
    QTemporaryDir tmp;
    fs::path file = fs::path(tmp.path().toStdString()) / "settings" / "settings.json";
    QWidget window;
    QLabel* hint = new QLabel(&window);
    ui_chrome::ScrollPane* scroll = new ui_chrome::ScrollPane(&window);
    std::unique_ptr<ChoicesStore> store;
    SettingsPanel* panel = nullptr;

    void SetUp() override {
        auto* col = new QVBoxLayout(&window);
        col->addWidget(hint);
        col->addWidget(scroll, 1);
        scroll->body->setObjectName(QStringLiteral("settings_body"));
        window.resize(600, 900);
    }
    // The panel goes before the store it writes to.
    void TearDown() override {
        delete panel;
        store.reset();
    }

    void make_panel(const std::optional<std::string>& settings = std::nullopt) {
        if (settings) {
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << *settings;
        }
        store = std::make_unique<ChoicesStore>(file);
        panel = new SettingsPanel(scroll->body, hint, scroll, store.get(), &window);
    }

    QStringList shown() const {
        QStringList out;
        if (scroll->body->layout()) describe(scroll->body->layout(), out);
        return out;
    }
    ui_chrome::RoundRadio* radio(const QString& label) const {
        for (auto* r : scroll->body->findChildren<ui_chrome::RoundRadio*>())
            if (r->value == label) return r;
        return nullptr;
    }
    // The labels the choice variables hold: course, safety, boost timing.
    QStringList held() const {
        return {panel->course().get(), panel->safety().get(), panel->pot_style().get()};
    }
};

std::string lines(const QStringList& items) {
    return items.join('\n').toStdString();
}

}  // namespace

// Each script's panel, element by element with the space between, and the card's hint.
TEST_F(SettingsPanelTest, EachScriptShowsItsSettings) {
    make_panel();
    struct Case {
        std::optional<QString> file;
        QString hint;
        const QStringList* panel;
    } cases[] = {
        {QString("agility.py"), "Pick the rooftop course, then start at its first obstacle.",
         &AGILITY_PANEL},
        {QString("gemstone_crab.py"),
         "Start at Gemstone Crab. Scroll down for Safety and Boost timing.", &GEMSTONE_PANEL},
        {QString("cooking.py"), "Saved per script when that script supports them.", &GENERAL_PANEL},
        {QString("Agility.py"), "Saved per script when that script supports them.", &GENERAL_PANEL},
        {std::nullopt, "Saved per script when that script supports them.", &GENERAL_PANEL},
        {QString("gemstone_crab.py"),
         "Start at Gemstone Crab. Scroll down for Safety and Boost timing.", &GEMSTONE_PANEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.value_or("(none)").toStdString());
        panel->show_for(c.file, true);
        EXPECT_EQ(panel->shown_for(), c.file);
        EXPECT_EQ(hint->text(), c.hint);
        EXPECT_EQ(lines(shown()), lines(*c.panel));
    }
}

// Clicks on a radio's text and arrow keys on the focused radio set the choice; the store gets
// its stored value at once (the shared level at the top) and the command line follows. A click
// on a general panel's box changes nothing.
TEST_F(SettingsPanelTest, ChoicesByMouseAndKeys) {
    make_panel();
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    struct Step {
        QString target;              // the radio's label, or a check box's title
        std::optional<Qt::Key> key;  // none: a click on its text
    };
    struct Case {
        QString file;
        std::vector<Step> steps;
        QStringList held;                   // course, safety, boost timing
        std::map<QString, QString> stored;  // the store's values for the script
        QStringList args;
    } cases[] = {
        {"agility.py",
         {{"Seers' Village Rooftop", {}}},
         {"Seers' Village Rooftop", "Safety", "Balanced"},
         {{"course", "seers"}, {"safety", "safety"}},
         {"--course", "seers", "--safety", "safety"}},
        {"agility.py",
         {{"Safety+", {}}, {"Safety+", Qt::Key_Down}},
         {"Seers' Village Rooftop", "Safety++", "Balanced"},
         {{"course", "seers"}, {"safety", "safety++"}},
         {"--course", "seers", "--safety", "safety++"}},
        {"agility.py",
         {{"Seers' Village Rooftop", Qt::Key_Down}},  // wraps round to the first
         {"Canifis Rooftop", "Safety++", "Balanced"},
         {{"course", "canifis"}, {"safety", "safety++"}},
         {"--course", "canifis", "--safety", "safety++"}},
        // the level chosen on agility's panel is the crab's too
        {"gemstone_crab.py",
         {{"Keep stats high", {}}},
         {"Canifis Rooftop", "Safety++", "Keep stats high"},
         {{"pot_style", "keep-high"}, {"safety", "safety++"}},
         {"--safety", "safety++", "--pot-style", "keep-high"}},
        {"gemstone_crab.py",
         {{"Keep stats high", Qt::Key_Up}, {"Safety++", Qt::Key_Up}},
         {"Canifis Rooftop", "Safety+", "Let pots wear off"},
         {{"pot_style", "run-out"}, {"safety", "safety+"}},
         {"--safety", "safety+", "--pot-style", "run-out"}},
        {"agility.py",
         {},
         {"Canifis Rooftop", "Safety+", "Let pots wear off"},
         {{"course", "canifis"}, {"safety", "safety+"}},
         {"--course", "canifis", "--safety", "safety+"}},
        {"cooking.py",
         {{"Phone breaks", {}}, {"Login / logout", {}}},
         {"Canifis Rooftop", "Safety+", "Let pots wear off"},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        panel->show_for(c.file, true);
        QApplication::processEvents();
        QSignalSpy changes(panel, &SettingsPanel::choice_changed);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.target.toStdString());
            QWidget* target = radio(s.target);
            QLabel* text = target ? static_cast<ui_chrome::RoundRadio*>(target)->lbl : nullptr;
            for (auto* check : scroll->body->findChildren<ui_chrome::RoundCheck*>())
                if (check->lbl->text() == s.target) target = check, text = check->lbl;
            ASSERT_TRUE(target && text);
            if (s.key) {
                target->setFocus(Qt::TabFocusReason);
                ASSERT_EQ(QApplication::focusWidget(), target);
                QTest::keyClick(window.windowHandle(), *s.key);
            } else {
                QTest::mouseClick(text, Qt::LeftButton);
            }
        }
        EXPECT_EQ(held(), c.held);
        EXPECT_EQ(store->options_for(c.file), c.stored);
        EXPECT_EQ(panel->stored_values(c.file), c.stored);
        EXPECT_EQ(panel->arguments_for(c.file), c.args);
        EXPECT_EQ(changes.count() > 0, c.file != "cooking.py" && !c.steps.empty());
    }
    // the boxes of the general panel only show their state
    EXPECT_TRUE(panel->phone_breaks().get());
    EXPECT_TRUE(panel->idle_breaks().get());
    EXPECT_FALSE(panel->relog().get());
    EXPECT_EQ(store->choices().options.count("cooking.py"), 0u);
}

// The panel's Tab stops are its radios top to bottom, every one of a group (the group's stop
// moves with the choice), and only the shown panel's; the general panel's boxes take no focus.
TEST_F(SettingsPanelTest, TabStopsAreTheRadiosInReadingOrder) {
    make_panel();
    struct Case {
        std::optional<QString> file;
        QStringList stops;  // accessible names
    } cases[] = {
        {QString("agility.py"),
         {"Canifis Rooftop", "Seers' Village Rooftop", "Safety", "Safety+", "Safety++"}},
        {QString("gemstone_crab.py"),
         {"Safety", "Safety+", "Safety++", "Keep stats high", "Balanced", "Let pots wear off"}},
        {QString("cooking.py"), {}},
        {std::nullopt, {}},
        {QString("agility.py"),
         {"Canifis Rooftop", "Seers' Village Rooftop", "Safety", "Safety+", "Safety++"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.value_or("(none)").toStdString());
        panel->show_for(c.file, true);
        const QList<QWidget*> live = scroll->body->findChildren<QWidget*>();
        QStringList names;
        for (QWidget* stop : panel->tab_stops()) {
            ASSERT_TRUE(live.contains(stop)) << "a stop of an earlier panel";
            names << stop->accessibleName();
        }
        EXPECT_EQ(names, c.stops);
        for (QWidget* w : live) {
            if (!(w->focusPolicy() & Qt::TabFocus)) continue;
            EXPECT_TRUE(panel->tab_stops().contains(w)) << w->accessibleName().toStdString();
        }
    }
}

// A script's panel takes what the choices file holds for it: a stored value among its values is
// chosen, anything else (unknown, a label, empty, not text, another script's) gives the default.
TEST_F(SettingsPanelTest, StoredChoicesComeBackValidated) {
    struct Case {
        const char* settings;
        QString file;
        QStringList held;  // course, safety, boost timing
    } cases[] = {
        {R"({"safety": "safety+", "options": {"agility.py": {"course": "seers"}}})",
         "agility.py",
         {"Seers' Village Rooftop", "Safety+", "Balanced"}},
        {R"({"safety": "safety++", "options": {"gemstone_crab.py": {"pot_style": "run-out"}}})",
         "gemstone_crab.py",
         {"Canifis Rooftop", "Safety++", "Let pots wear off"}},
        {R"({"safety": "Safety+", "options": {"agility.py": {"course": "ardougne"}}})",
         "agility.py",
         {"Canifis Rooftop", "Safety", "Balanced"}},
        {R"({"safety": 5, "options": {"gemstone_crab.py": {"pot_style": "", "course": "seers"}}})",
         "gemstone_crab.py",
         {"Canifis Rooftop", "Safety", "Balanced"}},
        {R"({"options": {"gemstone_crab.py": {"pot_style": "keep-high"}, "agility.py": {"course": "Seers"}}})",
         "agility.py",
         {"Canifis Rooftop", "Safety", "Balanced"}},
        // an older file's level kept per script serves both
        {R"({"options": {"gemstone_crab.py": {"safety": "safety++"}}})",
         "agility.py",
         {"Canifis Rooftop", "Safety++", "Balanced"}},
        {R"({"options": {"cooking.py": {"safety": "safety++", "course": "seers"}}})",
         "cooking.py",
         {"Canifis Rooftop", "Safety", "Balanced"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        store.reset();
        make_panel(std::string(c.settings));
        QSignalSpy changes(panel, &SettingsPanel::choice_changed);
        panel->show_for(c.file, false);
        EXPECT_EQ(held(), c.held);
        EXPECT_EQ(changes.count(), 0) << "a restore is no choice of the user's";
        EXPECT_FALSE(store->pending()) << "nor is it written back";
        delete panel;
        panel = nullptr;
    }
}

// What each script is started with, from stored values through the panel's choices: each
// option name and value a separate argument, in the script's own order; a value not offered
// gives the default; other scripts get nothing.
TEST_F(SettingsPanelTest, ArgumentsForEachScript) {
    make_panel();
    struct Case {
        QString file;
        std::map<QString, QString> stored;
        QStringList args;
    } cases[] = {
        {"agility.py", {}, {"--course", "canifis", "--safety", "safety"}},
        {"agility.py",
         {{"course", "seers"}, {"safety", "safety++"}},
         {"--course", "seers", "--safety", "safety++"}},
        {"agility.py",
         {{"course", "canifis"}, {"safety", "safety+"}, {"pot_style", "run-out"}},
         {"--course", "canifis", "--safety", "safety+"}},
        {"agility.py",
         {{"course", "Seers' Village Rooftop"}, {"safety", "SAFETY"}},
         {"--course", "canifis", "--safety", "safety"}},
        {"gemstone_crab.py", {}, {"--safety", "safety", "--pot-style", "balanced"}},
        {"gemstone_crab.py",
         {{"safety", "safety++"}, {"pot_style", "run-out"}},
         {"--safety", "safety++", "--pot-style", "run-out"}},
        {"gemstone_crab.py",
         {{"pot_style", "keep-high"}, {"course", "seers"}},
         {"--safety", "safety", "--pot-style", "keep-high"}},
        {"gemstone_crab.py",
         {{"safety", "safety+ "}, {"pot_style", "keep high"}},
         {"--safety", "safety", "--pot-style", "balanced"}},
        {"cooking.py", {{"course", "seers"}, {"safety", "safety++"}}, {}},
        {"gemstone_crab.py.bak", {{"safety", "safety++"}}, {}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        panel->restore(c.file, c.stored);
        EXPECT_EQ(panel->arguments_for(c.file), c.args);
    }
}

// A table is found by the script's exact file name: each must name a script of the catalog, and
// the general panel's boxes never reach a command line or the choices file.
TEST(ScriptSettingsTables, NameCatalogScripts) {
    reload_catalogs();
    QStringList files;
    for (const ScriptSettings& s : SCRIPT_SETTINGS) files << s.file;
    EXPECT_EQ(files, QStringList({"agility.py", "gemstone_crab.py"}));
    for (const QString& f : files) EXPECT_TRUE(all_catalog_files().contains(f)) << f.toStdString();
    for (const SettingDescriptor* d : GENERAL_SETTINGS.settings) {
        EXPECT_EQ(d->kind, SettingDescriptor::Kind::check);
        EXPECT_TRUE(d->option.isEmpty());
    }
}
