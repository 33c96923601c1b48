// The settings card's panel in the window: when it is built again and what it shows.
#include "window_fixture.h"

TEST_F(Window, SettingsPanelRebuildRule) {
    sign_in_and_list();
    choose("Agility");
    w->_refresh_script_settings(true);
    EXPECT_EQ(settings_hint(w)->text(), "Pick the rooftop course, then start at its first obstacle.");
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
    w->_refresh_script_settings(true);
    EXPECT_NE(panel_items<ui_chrome::RoundRadio>(w).first(), radios.first());
    EXPECT_EQ(settings_scroll(w)->top_fraction(), 0.0);

    // the safety choice is shared with the gemstone panel
    radios = panel_items<ui_chrome::RoundRadio>(w);
    radios[4]->pick();
    EXPECT_EQ(w->settings_panel()->safety().get(), "Safety++");
    choose("Gemstone Crab");
    w->_refresh_script_settings(false);  // another script: rebuilt even without force
    EXPECT_EQ(settings_hint(w)->text(), "Start at Gemstone Crab. Scroll down for Safety and Boost timing.");
    radios = panel_items<ui_chrome::RoundRadio>(w);
    ASSERT_EQ(radios.size(), 6);
    EXPECT_EQ(radios[2]->value, "Safety++");
    EXPECT_EQ(radios[5]->value, "Let pots wear off");
    EXPECT_EQ(radios[5]->var, &w->settings_panel()->pot_style());
    texts.clear();
    for (QLabel* l : panel_items<QLabel>(w)) texts << l->text();
    EXPECT_TRUE(texts.contains("BOOST TIMING"));
    EXPECT_TRUE(texts.contains(QString::fromUtf8("Sip after the boost has dropped 70\xe2\x80\x93" "90%.")));

    // any other script, or none: the general panel
    choose("Cooking");
    w->_refresh_script_settings(false);
    EXPECT_EQ(panel_items<ui_chrome::RoundCheck>(w).size(), 3);
    EXPECT_TRUE(panel_items<ui_chrome::RoundRadio>(w).isEmpty());
    EXPECT_EQ(settings_hint(w)->text(), "Saved per script when that script supports them.");
}


