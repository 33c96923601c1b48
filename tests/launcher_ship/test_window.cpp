// The main window under the offscreen platform: its state after the build, its grid, outside
// text shown as plain text, the keyboard, panels that fit, and closing.
#include "window_fixture.h"

TEST_F(Window, StateRightAfterTheBuild) {
    EXPECT_EQ(w->windowTitle(), "MireluneBOT");
    EXPECT_EQ(status_text(w)->text(), QString::fromUtf8("Searching\xe2\x80\xa6"));
    EXPECT_EQ(colour_of(status_text(w)), ui_chrome::MUTED);
    EXPECT_FALSE(status_dot(w)->pixmap.isNull());
    EXPECT_TRUE(account_slot(w)->findChildren<QWidget*>().isEmpty());
    EXPECT_EQ(script_choice(w)->get(), "");
    EXPECT_TRUE(script_box(w)->values.isEmpty());
    EXPECT_EQ(script_box(w)->placeholder, "Select a script");
    EXPECT_FALSE(run_button(w)->running());
    EXPECT_EQ(run_button(w)->sizeHint().width(), 52);
    EXPECT_EQ(run_text(), "Idle");
    EXPECT_EQ(colour_of(run_label(w)), ui_chrome::MUTED);
    EXPECT_EQ(settings_hint(w)->text(), "Saved per script when that script supports them.");
    EXPECT_EQ(log(), "");
    EXPECT_FALSE(log_edit(w)->isReadOnly());
    EXPECT_EQ(log_edit(w)->palette().color(QPalette::Base).name(), "#050b16");
    EXPECT_EQ(log_edit(w)->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // the six variables with their defaults
    EXPECT_TRUE(w->settings_panel()->phone_breaks().get());
    EXPECT_TRUE(w->settings_panel()->idle_breaks().get());
    EXPECT_FALSE(w->settings_panel()->relog().get());
    EXPECT_EQ(w->settings_panel()->safety().get(), "Safety");
    EXPECT_EQ(w->settings_panel()->pot_style().get(), "Balanced");
    EXPECT_EQ(w->settings_panel()->course().get(), "Canifis Rooftop");
    // the general panel: three disabled check boxes, two of them on
    const auto checks = panel_items<ui_chrome::RoundCheck>(w);
    ASSERT_EQ(checks.size(), 3);
    EXPECT_EQ(checks[0]->var, &w->settings_panel()->phone_breaks());
    EXPECT_EQ(checks[2]->var, &w->settings_panel()->relog());
    for (auto* c : checks) EXPECT_FALSE(c->enabled);
    bool found = false;
    for (QLabel* l : panel_items<QLabel>(w))
        found |= l->text() ==
                 QString::fromUtf8("Hop worlds or re-log on a schedule.  \xc2\xb7  coming soon");
    EXPECT_TRUE(found);
    EXPECT_TRUE(panel_items<ui_chrome::RoundRadio>(w).isEmpty());
}

TEST_F(Window, GridShares) {
    QApplication::processEvents();
    auto cards = w->findChildren<ui_chrome::RoundedCard*>(QString(), Qt::FindChildrenRecursively);
    ASSERT_GE(cards.size(), 3);
    ui_chrome::RoundedCard *run = nullptr, *settings = nullptr, *logc = nullptr;
    for (auto* c : cards) {
        if (c->isAncestorOf(run_button(w))) run = c;
        if (c->isAncestorOf(settings_scroll(w))) settings = c;
        if (c->isAncestorOf(log_edit(w))) logc = c;
    }
    ASSERT_TRUE(run && settings && logc);
    auto check = [&](int width, int height) {
        w->resize(width, height);
        QApplication::processEvents();
        EXPECT_EQ(run->width(), 300) << width;
        EXPECT_EQ(settings->width(), width - 44 - 310) << width;
        EXPECT_EQ(logc->width(), width - 44) << width;
        // after the header (its natural height: 56 + 14 + 8 at least) and the log card's 12 and
        // 18 px, the cards share the height 3 : 2
        const int header = run->mapTo(w, QPoint(0, 0)).y();
        EXPECT_GE(header, 78);
        const int shared = height - header - 30;
        EXPECT_NEAR(run->height(), shared * 3 / 5.0, 1.0);
        EXPECT_NEAR(logc->height(), shared * 2 / 5.0, 1.0);
        EXPECT_EQ(logc->mapTo(w, QPoint(0, 0)).y(), header + run->height() + 12);
        EXPECT_EQ(logc->mapTo(w, QPoint(0, logc->height())).y(), height - 18);
        EXPECT_EQ(logc->mapTo(w, QPoint(0, 0)).x(), 22);
    };
    check(1011, 699);
    check(1400, 900);
}

TEST_F(Window, OutsideTextIsShownAsPlainTextEverywhere) {
    const auto session = std::make_shared<const mirelune_auth::Session>(
        mirelune_auth::Session{"access", "refresh", "demo@mirelune.test", "u1"});
    token->set(QStringLiteral("t"));  // a token, so the status shows the game state
    for (const QString& text : hostile_texts()) {
        // the cover's message line: a server's or the Google redirect's error text
        w->_build_login_cover();
        w->_login_done(false, text, std::nullopt);
        ASSERT_TRUE(login_message(w));
        EXPECT_EQ(login_message(w)->text(), text);
        EXPECT_EQ(login_message(w)->textFormat(), Qt::PlainText) << shown(text);
        QApplication::processEvents();
        EXPECT_LE(login_message(w)->width(), 320) << shown(text);
        EXPECT_LE(login_message(w)->parentWidget()->width(), w->width()) << "the column fits";
        expect_all_labels_plain(w->account().cover(), "cover");

        // the header's status: the game state as the client reports it
        w->_apply_status(nlohmann::json{{"gameState", text.toStdString()}}, std::nullopt);
        EXPECT_EQ(status_text(w)->text(), text);
        EXPECT_EQ(status_text(w)->textFormat(), Qt::PlainText);

        // the log: file names and the script's output
        w->_append(text + QLatin1Char('\n'));
        if (!text.contains(QChar(u'\0')) && !text.contains(QLatin1Char('\r'))) {
            EXPECT_TRUE(log().contains(text)) << shown(text);
        }

        // the dropdown's rows, which show the catalog's labels
        script_box(w)->set_values({text});
        QTest::mouseClick(script_box(w)->canvas, Qt::LeftButton, {}, QPoint(5, 5));
        ASSERT_TRUE(script_box(w)->popup());
        const auto rows = script_box(w)->popup()->findChildren<ui_chrome::PopupRow*>();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0]->text(), text);
        EXPECT_EQ(rows[0]->textFormat(), Qt::PlainText);
        script_box(w)->close_popup();
    }
    sign_in_and_list();
    for (const char* label : {"Agility", "Gemstone Crab", "Cooking"}) {
        choose(label);
        w->_refresh_script_settings(true);
        expect_all_labels_plain(w, label);
    }
}

TEST_F(Window, DialogsShowTheirTextAsPlainText) {
    set_dialogs(nullptr);  // the real message boxes
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const auto session =
        sign_in(*w, mirelune_auth::Session{"access", "refresh", "demo@mirelune.test", "u1"});
    ASSERT_TRUE(session);
    for (const QString& text : hostile_texts()) {
        // a failed download reports the server's error text
        BoxSeen seen;
        answer_next_box(&seen, QMessageBox::Ok);
        w->finish_sync(session, false, text);
        // It does not wait for the user: the window goes on while it is up.
        QTRY_VERIFY_WITH_TIMEOUT(seen.seen, 5000);
        EXPECT_EQ(seen.text, text);
        EXPECT_EQ(seen.format, Qt::PlainText) << shown(text);
        EXPECT_LE(seen.geometry.width(), screen.width()) << shown(text);
    }
    // the yes/no box answers as pressed
    for (const auto button : {QMessageBox::Yes, QMessageBox::No}) {
        BoxSeen seen;
        answer_next_box(&seen, button);
        EXPECT_EQ(launcher_ship::dialogs().yes_no(w, "Log out", "<b>Log out</b>?"),
                  button == QMessageBox::Yes);
        EXPECT_EQ(seen.format, Qt::PlainText);
    }
    set_dialogs(&dialogs);
}

TEST_F(Window, KeyboardPicksAndStartsAScript) {
    // Signed in, the first download still under way: the cover stays until it ends.
    *hold_download = true;
    const auto session = std::make_shared<const mirelune_auth::Session>(
        lasting(mirelune_auth::Session{"access", "refresh", "demo@mirelune.test", "u1"}));
    ASSERT_EQ(mirelune_auth::save_session(*session, w->environment().account), "");
    w->account().apply(session);
    ASSERT_TRUE(w->account().cover());
    place_script(bots_dir(), "lines.py", "cooking.py");
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    ASSERT_SOON(script_box(w)->isVisible() && log_edit(w)->isVisible(),
                5000);  // the cards have painted
    // the cover goes as the end of the first download removes it, with the focus in it
    login_email(w)->setFocus();
    w->finish_sync(w->account().session(), true, {});
    ASSERT_FALSE(w->account().cover());
    QApplication::processEvents();
    auto key = [&](Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(w->windowHandle(), k, mods);
    };
    ASSERT_EQ(QApplication::focusWidget(), w) << "the window holds the focus";
    // Reading order (the whole of it in test_window_keyboard.cpp): the account chip, the run
    // card's Refresh, then the dropdown.
    key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget()->objectName(), "account_chip");
    key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget()->objectName(), "refresh_link");
    key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), script_box(w));
    EXPECT_TRUE(script_box(w)->shows_focus_ring()) << "reached by Tab, it shows its ring";
    // then play, Agility's two radio groups, the log card's four links and the log
    std::vector<QWidget*> stops;
    for (int i = 0; i < 9; ++i) {
        key(Qt::Key_Tab);
        stops.push_back(QApplication::focusWidget());
    }
    ASSERT_EQ(stops.front(), run_button(w));
    ASSERT_EQ(stops[1], named<QWidget>(w, "timer_pill"))
        << "the timer's pill on the run label's row";
    ASSERT_EQ(stops.back(), log_edit(w));
    key(Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), log_edit(w)) << "Tab leaves the log";
    EXPECT_TRUE(log_edit(w)->toPlainText().isEmpty()) << "and types nothing into it";
    for (int i = 0; i < 14 && QApplication::focusWidget() != script_box(w); ++i)
        key(Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), script_box(w));

    ASSERT_EQ(script_choice(w)->get(), "Agility");
    key(Qt::Key_Space);
    ASSERT_TRUE(script_box(w)->popup());
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_FALSE(script_box(w)->popup());
    EXPECT_EQ(script_choice(w)->get(), "Cooking");
    EXPECT_EQ(w->settings_panel()->shown_for(), std::optional<QString>("cooking.py"))
        << "the pick rebuilt the panel";
    key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), run_button(w));
    key(Qt::Key_Return);
    // Started (a script this short may be over already on a loaded machine).
    ASSERT_TRUE(w->runner().process() || log().startsWith("$ cooking.py\n"))
        << (dialogs.calls.empty() ? "" : dialogs.calls[0].text.toStdString())
        << "\nlog: " << log().toStdString();
    ASSERT_SOON(idle(), 10000);
    EXPECT_TRUE(log().startsWith("$ cooking.py\n")) << log().toStdString();
    EXPECT_TRUE(log().contains("[exit 0]"));
}

TEST_F(Window, EveryPanelFitsAtTheDefaultAndTheMinimumSize) {
    sign_in_and_list();
    for (const QSize size : {QSize(1011, 699), QSize(736, 496)}) {
        w->resize(size);
        for (const char* label : {"Agility", "Gemstone Crab", "Cooking"}) {
            const std::string what = std::string(label) + " at " + std::to_string(size.width());
            choose(label);
            w->_refresh_script_settings(true);
            ASSERT_SOON(settings_body(w)->isVisible(), 5000);  // the card has painted
            settle(w);
            QWidget* body = settings_body(w);
            QWidget* canvas = settings_scroll(w)->canvas;
            ASSERT_EQ(w->size(), size);
            EXPECT_EQ(body->width(), canvas->width()) << what;
            // every element gets the height it asks for at its width: nothing is squeezed
            int bottom = 0;
            for (QWidget* c : body->findChildren<QWidget*>()) {
                if (!c->isVisibleTo(body)) continue;
                const int want =
                    c->hasHeightForWidth() ? c->heightForWidth(c->width()) : c->sizeHint().height();
                EXPECT_GE(c->height(), want)
                    << what << ": " << c->metaObject()->className() << " "
                    << (qobject_cast<QLabel*>(c) ? shown(static_cast<QLabel*>(c)->text()) : "");
                bottom = std::max(bottom, c->mapTo(body, QPoint(0, c->height())).y());
            }
            EXPECT_LE(bottom, body->height()) << what << ": the body holds all of its content";
            // scrolled to the end, the last element is shown whole
            settings_scroll(w)->moveto(1.0);
            int last = 0;
            for (QWidget* c : body->findChildren<QWidget*>())
                if (c->isVisibleTo(body))
                    last = std::max(last, c->mapTo(canvas, QPoint(0, c->height())).y());
            EXPECT_LE(last, canvas->height()) << what;
            for (auto* radio : panel_items<ui_chrome::RoundRadio>(w))
                EXPECT_EQ(radio->height(), radio->sizeHint().height())
                    << what << ": " << radio->value.toStdString();
        }
    }
}

TEST_F(Window, ClosingIdleRunningNoAndYes) {
    // running, answered No: nothing changes
    sign_in_and_list();
    place_script(bots_dir(), "sleeper.py", "blackjack.py");
    choose("Blackjack");
    w->start_selected();
    ASSERT_SOON(log().contains("ready\n"), 10000);
    dialogs.answer_yes = false;
    w->close();
    QApplication::processEvents();
    ASSERT_TRUE(w);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, "yes_no");
    EXPECT_EQ(dialogs.calls[0].title, "Quit");
    EXPECT_EQ(dialogs.calls[0].text, "blackjack is running. Stop and close?");
    EXPECT_TRUE(run_button(w)->running());
    EXPECT_FALSE(w->runner().process()->has_exited());

    // Yes: stopped, the open dropdown list closed, the window destroyed
    const qint64 pid = w->runner().process()->pid();
    script_box(w)->open_popup();
    ASSERT_EQ(ui_chrome::RoundDropdown::open_instance(), script_box(w));
    dialogs.answer_yes = true;
    w->close();
    EXPECT_EQ(ui_chrome::RoundDropdown::open_instance(), nullptr);
    EXPECT_TRUE(log().contains("[stopping blackjack]"));
    ASSERT_SOON(w.isNull(), 5000);
    EXPECT_EQ(dialogs.calls.size(), 2u);
    // the stopped child is not left behind
    ASSERT_SOON(::kill(static_cast<pid_t>(pid), 0) != 0, 5000);
}

TEST_F(Window, ClosingIdleAsksNothing) {
    w->close();
    ASSERT_SOON(w.isNull(), 2000);
    EXPECT_TRUE(dialogs.calls.empty());
}

// At the minimum size a long game state stays whole at the right with its dot and the account
// slot; the title gives way.
TEST_F(Window, LongGameStateKeepsTheHeaderRightWhole) {
    token->set(QStringLiteral("t"));
    const QString state = "CONNECTION_LOST_RECONNECTING_TO_WORLD_302";
    w->_apply_status(nlohmann::json{{"gameState", state.toStdString()}}, std::nullopt);
    w->resize(w->minimumSize());
    QTest::qWait(50);
    QApplication::processEvents();
    QLabel* text = status_text(w);
    ASSERT_EQ(text->text(), state);
    EXPECT_GE(text->width(), text->sizeHint().width()) << "the state is not cut";
    const QRect status_box(text->mapTo(w, QPoint(0, 0)), text->size());
    const QRect dot_box(status_dot(w)->mapTo(w, QPoint(0, 0)), status_dot(w)->size());
    auto* title = named<ElidedLabel>(w, "title");
    ASSERT_TRUE(title);
    const QRect title_box(title->mapTo(w, QPoint(0, 0)), title->size());
    EXPECT_LE(status_box.right(), w->width() - 22) << "inside the header's margin";
    EXPECT_LT(dot_box.right(), status_box.left());
    EXPECT_LT(title_box.right(), dot_box.left()) << "the title gives way before the dot";
    if (title->cut())
        EXPECT_TRUE(title->shown_text().endsWith(QString::fromUtf8("\xe2\x80\xa6")) ||
                    title->shown_text().isEmpty());
    else
        EXPECT_EQ(title->shown_text(), "MireluneBOT");

    // Back at the default size the title is whole again.
    w->resize(1011, 699);
    QTest::qWait(50);
    EXPECT_FALSE(title->cut());
    EXPECT_EQ(title->shown_text(), "MireluneBOT");
}

// The title's label: whole when it has its width, cut with an ellipsis when it has less.
TEST(ElidedLabel, ShowsWhatFits) {
    ElidedLabel label(QStringLiteral("MireluneBOT"), nullptr);
    label.show();  // a hidden widget gets its resize events when shown
    label.resize(label.sizeHint());
    EXPECT_EQ(label.shown_text(), "MireluneBOT");
    EXPECT_EQ(label.minimumSizeHint().width(), 0);
    label.resize(label.sizeHint().width() / 2, label.sizeHint().height());
    EXPECT_EQ(label.text(), "MireluneBOT") << "the text stays whole";
    EXPECT_TRUE(label.shown_text().endsWith(QString::fromUtf8("\xe2\x80\xa6")))
        << label.shown_text().toStdString();
    EXPECT_LE(label.fontMetrics().horizontalAdvance(label.shown_text()), label.width());
    label.resize(label.sizeHint());
    EXPECT_EQ(label.shown_text(), "MireluneBOT");
}
