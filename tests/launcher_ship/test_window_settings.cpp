// The settings card's panel in the window: when it is built again, what it shows, and the
// choices remembered in the choices file across starts.
#include "launcher_ship/settings/choices_file.h"
#include "launcher_ship/settings/choices_store.h"
#include "window_fixture.h"

TEST_F(Window, SettingsPanelRebuildRule) {
    sign_in_and_list();
    choose("Agility");
    w->_refresh_script_settings(true);
    EXPECT_EQ(settings_hint(w)->text(),
              "Pick the rooftop course, then start at its first obstacle.");
    auto radios = panel_items<ui_chrome::RoundRadio>(w);
    ASSERT_EQ(radios.size(), 5);
    EXPECT_EQ(radios[1]->value, "Seers' Village Rooftop");
    EXPECT_EQ(radios[1]->var, &w->settings_panel()->course());
    EXPECT_EQ(radios[4]->var, &w->settings_panel()->safety());
    QStringList texts;
    for (QLabel* l : panel_items<QLabel>(w)) texts << l->text();
    EXPECT_TRUE(texts.contains("HOW TO START"));
    EXPECT_TRUE(texts.contains(QString::fromUtf8("\xe2\x80\xa2  Scroll down for Safety.")));
    EXPECT_FALSE(texts.contains("BOOST TIMING"));

    // a non-forced refresh for the same script keeps the panel and its scroll position
    QApplication::processEvents();
    settings_scroll(w)->moveto(0.5);
    const double scrolled = settings_scroll(w)->top_fraction();
    w->_refresh_script_settings(false);
    EXPECT_EQ(panel_items<ui_chrome::RoundRadio>(w), radios);
    EXPECT_EQ(settings_scroll(w)->top_fraction(), scrolled);
    // a forced one (the same script chosen again) rebuilds and scrolls back to the top
    // (the old radio by a guarded pointer: a new one may be built at the freed address)
    const QPointer<ui_chrome::RoundRadio> old_first = radios.first();
    w->_refresh_script_settings(true);
    EXPECT_FALSE(old_first && panel_items<ui_chrome::RoundRadio>(w).contains(old_first.data()));
    EXPECT_EQ(panel_items<ui_chrome::RoundRadio>(w).size(), 5);
    EXPECT_EQ(settings_scroll(w)->top_fraction(), 0.0);

    // the safety choice is shared with the gemstone panel
    radios = panel_items<ui_chrome::RoundRadio>(w);
    radios[4]->pick();
    EXPECT_EQ(w->settings_panel()->safety().get(), "Safety++");
    choose("Gemstone Crab");
    w->_refresh_script_settings(false);  // another script: rebuilt even without force
    EXPECT_EQ(settings_hint(w)->text(),
              "Start at Gemstone Crab. Scroll down for Safety and Boost timing.");
    radios = panel_items<ui_chrome::RoundRadio>(w);
    ASSERT_EQ(radios.size(), 6);
    EXPECT_EQ(radios[2]->value, "Safety++");
    EXPECT_EQ(radios[5]->value, "Let pots wear off");
    EXPECT_EQ(radios[5]->var, &w->settings_panel()->pot_style());
    texts.clear();
    for (QLabel* l : panel_items<QLabel>(w)) texts << l->text();
    EXPECT_TRUE(texts.contains("BOOST TIMING"));
    EXPECT_TRUE(
        texts.contains(QString::fromUtf8("Sip after the boost has dropped 70\xe2\x80\x93"
                                         "90%.")));

    // any other script, or none: the general panel
    choose("Cooking");
    w->_refresh_script_settings(false);
    EXPECT_EQ(panel_items<ui_chrome::RoundCheck>(w).size(), 3);
    EXPECT_TRUE(panel_items<ui_chrome::RoundRadio>(w).isEmpty());
    EXPECT_EQ(settings_hint(w)->text(), "Saved per script when that script supports them.");
}

namespace {

nlohmann::json read_json(const fs::path& file) {
    std::ifstream in(file);
    return nlohmann::json::parse(in, nullptr, false);
}

// options[script][key] of a choices file's content when it is a string.
std::string stored(const nlohmann::json& j, const char* script, const char* key) {
    const nlohmann::json* v = &j;
    for (const char* k : {"options", script, key}) {
        if (!v->is_object() || !v->contains(k)) return {};
        v = &(*v)[k];
    }
    return v->is_string() ? v->get<std::string>() : std::string();
}

// The radio of the shown panel whose label is `label` (clicked on its text, as a user does).
ui_chrome::RoundRadio* radio(Launcher* w, const QString& label) {
    for (auto* r : panel_items<ui_chrome::RoundRadio>(w))
        if (r->value == label) return r;
    return nullptr;
}

}  // namespace

// The script picked and its choices come back at the next start; the file is written once a
// choice changes, owner-only, and keeps what it held that this version does not know.
TEST_F(Window, ChoicesComeBackAfterARestart) {
    const fs::path file = choices_path(w->environment().account);
    fs::create_directories(file.parent_path());
    std::ofstream(file)
        << R"({"later": {"kept": true}, "options": {"agility.py": {"course": "nope", "extra": "x"}}})";
    open_window(root);
    sign_in_and_list();
    EXPECT_EQ(script_choice(w)->get(), "Agility");
    EXPECT_EQ(w->settings_panel()->course().get(), "Canifis Rooftop")
        << "a value not offered: the default";
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));

    // Picked by the keyboard: Gemstone Crab is six entries below Agility.
    script_box(w)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w->windowHandle(), Qt::Key_Space);
    for (int i = 0; i < 6; ++i) QTest::keyClick(w->windowHandle(), Qt::Key_Down);
    QTest::keyClick(w->windowHandle(), Qt::Key_Return);
    ASSERT_EQ(script_choice(w)->get(), "Gemstone Crab");
    QTest::mouseClick(radio(w, "Safety++")->lbl, Qt::LeftButton);
    QTest::mouseClick(radio(w, "Let pots wear off")->lbl, Qt::LeftButton);
    ASSERT_SOON(stored(read_json(file), "gemstone_crab.py", "pot_style") == "run-out", 3000);
    EXPECT_EQ(read_json(file)["script"], "gemstone_crab.py");
    const nlohmann::json saved = read_json(file);
    EXPECT_EQ(saved["safety"], "safety++") << "one level for both scripts";
    EXPECT_EQ(saved["later"], nlohmann::json({{"kept", true}})) << "unknown keys stay";
    EXPECT_EQ(saved["options"]["agility.py"]["extra"], "x");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Closed and opened again: the same script, its choices; the other script's its own.
    w->close();
    ASSERT_SOON(w.isNull(), 2000);
    open_window(root);
    sign_in_and_list();
    EXPECT_EQ(script_choice(w)->get(), "Gemstone Crab");
    EXPECT_EQ(w->settings_panel()->safety().get(), "Safety++");
    EXPECT_EQ(w->settings_panel()->pot_style().get(), "Let pots wear off");
    script_choice(w)->set("Agility");
    w->_refresh_script_settings(true);
    EXPECT_EQ(w->settings_panel()->safety().get(), "Safety++") << "the level serves both scripts";
}

// Whatever the file holds, the window comes up with the defaults and asks nothing; the next
// change writes a sound file. One it cannot read at all (a hand edit's trailing comma, garbage)
// is kept as settings.json.bad first, and the log says so once.
TEST_F(Window, AnUnusableChoicesFileGivesTheDefaults) {
    const fs::path file = choices_path(w->environment().account);
    const fs::path bad = file.parent_path() / "settings.json.bad";
    fs::create_directories(file.parent_path());
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    const QString kept_line =
        "Could not read your choices (it is not valid JSON); the defaults are used. "
        "The old file is kept as " +
        QString::fromStdString(bad.string()) + "\n";
    struct Case {
        std::string content;
        bool unreadable;
    } cases[] = {
        {R"({"script": "cooking.py", "options": {"agility.py": {"course": "seers"},}})", true},
        {"{\"script\": \"agility.py\", \"options\": {", true},
        {"\xff\xfe garbage", true},
        {deep, true},
        {R"({"script": "../../cooking.py", "options": {"agility.py": {"course": 7}}})", false},
        {R"({"script": ["cooking.py"], "options": "seers", "timer": []})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 40));
        std::error_code ec;
        fs::remove(bad, ec);
        std::ofstream(file, std::ios::trunc) << c.content;
        open_window(root);
        sign_in_and_list();
        EXPECT_EQ(script_choice(w)->get(), "Agility");
        EXPECT_EQ(w->settings_panel()->course().get(), "Canifis Rooftop");
        EXPECT_TRUE(dialogs.calls.empty());
        if (c.unreadable) {
            ASSERT_SOON(log().contains(kept_line), 3000);
            std::ifstream kept(bad, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), c.content);
        }
        QTest::mouseClick(radio(w, "Seers' Village Rooftop")->lbl, Qt::LeftButton);
        ASSERT_SOON(read_json(file).is_object() &&
                        stored(read_json(file), "agility.py", "course") == "seers",
                    3000);
        EXPECT_EQ(log().count("Could not read your choices"), c.unreadable ? 1 : 0)
            << log().toStdString();
        EXPECT_EQ(fs::exists(bad), c.unreadable);
    }
}

namespace {

// Picks the script `steps` entries below (above, when negative) the one shown, by the keyboard.
void pick_script(Launcher* w, int steps) {
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    script_box(w)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w->windowHandle(), Qt::Key_Space);
    for (int i = 0; i < std::abs(steps); ++i)
        QTest::keyClick(w->windowHandle(), steps > 0 ? Qt::Key_Down : Qt::Key_Up);
    QTest::keyClick(w->windowHandle(), Qt::Key_Return);
}

}  // namespace

// A level chosen on the crab's panel is the one agility gets, in this run and the next.
TEST_F(Window, TheSafetyLevelServesBothScripts) {
    const fs::path file = choices_path(w->environment().account);
    sign_in_and_list();
    pick_script(w, 6);
    ASSERT_EQ(script_choice(w)->get(), "Gemstone Crab");
    QTest::mouseClick(radio(w, "Safety++")->lbl, Qt::LeftButton);
    pick_script(w, -6);
    ASSERT_EQ(script_choice(w)->get(), "Agility");
    EXPECT_EQ(w->settings_panel()->safety().get(), "Safety++");
    EXPECT_EQ(w->settings_panel()->arguments_for("agility.py"),
              QStringList({"--course", "canifis", "--safety", "safety++"}));
    ASSERT_SOON(read_json(file).is_object() && read_json(file).value("script", "") == "agility.py",
                3000);
    EXPECT_EQ(read_json(file)["safety"], "safety++");

    w->close();
    ASSERT_SOON(w.isNull(), 2000);
    open_window(root);
    sign_in_and_list();
    EXPECT_EQ(script_choice(w)->get(), "Agility");
    EXPECT_EQ(w->settings_panel()->safety().get(), "Safety++");
    pick_script(w, 6);
    EXPECT_EQ(w->settings_panel()->arguments_for("gemstone_crab.py"),
              QStringList({"--safety", "safety++", "--pot-style", "balanced"}));
}

// The script picked last comes back when the next account signs in, not only at start-up.
TEST_F(Window, TheRememberedScriptComesBackAfterALogout) {
    sign_in_and_list();
    pick_script(w, 6);
    ASSERT_EQ(script_choice(w)->get(), "Gemstone Crab");
    w->_logout_account();
    ASSERT_TRUE(login_cover(w));
    EXPECT_EQ(script_choice(w)->get(), "");
    sign_in_and_list();
    EXPECT_EQ(script_choice(w)->get(), "Gemstone Crab");
    EXPECT_EQ(settings_hint(w)->text(),
              "Start at Gemstone Crab. Scroll down for Safety and Boost timing.");
}

// A choices file the user made read-only stays so; the log says once that the choices could not
// be saved, and they are kept for a later write.
TEST_F(Window, AChoiceThatCannotBeSavedIsSaidOnce) {
    const fs::path file = choices_path(w->environment().account);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << R"({"script": "agility.py"})";
    fs::permissions(file, fs::perms::owner_read);
    open_window(root);
    sign_in_and_list();
    QTest::mouseClick(radio(w, "Seers' Village Rooftop")->lbl, Qt::LeftButton);
    const QString line = "Could not save your choices: the file is read-only: '" +
                         QString::fromStdString(file.string()) + "'\n";
    ASSERT_SOON(log().contains(line), 3000);
    QTest::mouseClick(radio(w, "Safety+")->lbl, Qt::LeftButton);
    QTest::mouseClick(radio(w, "Canifis Rooftop")->lbl, Qt::LeftButton);
    QTest::qWait(3 * ChoicesStore::kDelayMs);
    EXPECT_EQ(log().count("Could not save your choices"), 1);
    EXPECT_EQ(read_json(file), nlohmann::json({{"script", "agility.py"}}));

    // Writable again: the next change writes all of them.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    QTest::mouseClick(radio(w, "Seers' Village Rooftop")->lbl, Qt::LeftButton);
    ASSERT_SOON(stored(read_json(file), "agility.py", "course") == "seers", 3000);
    EXPECT_EQ(read_json(file)["safety"], "safety+");
}
