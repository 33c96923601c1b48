/*
 * Each finder looks up one widget of a window by object name through named, so a renamed object or
 * a changed widget type makes it return null rather than fail loudly. The login finders search
 * only the account flow's current sign-in cover, not the whole window, so they give null whenever
 * no cover is shown; callers check for null before use.
 */
#pragma once
// The window's widgets as the tests find them: by object name, as a user finds them by sight.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "launcher_ship/account/account_flow.h"
#include "launcher_ship/launcher.h"
#include "launcher_ship/log/find_bar.h"
#include "ui_chrome/buttons.h"
#include "ui_chrome/dropdown.h"
#include "ui_chrome/scroll_pane.h"
#include "ui_chrome/variables.h"
#include "ui_chrome/widget_base.h"

namespace test_support {

// findChild searches all descendants, not just direct children, and needs both the type and the
// Latin-1 name to match; a null `w` gives null without searching.
template <typename T>
T* named(const QObject* w, const char* name) {
    return w ? w->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

inline QPlainTextEdit* log_edit(const QObject* w) {
    return named<QPlainTextEdit>(w, "log");
}
inline launcher_ship::LogFind* find_bar(const QObject* w) {
    return named<launcher_ship::LogFind>(w, "find_bar");
}
inline ui_chrome::RoundDropdown* script_box(const QObject* w) {
    return named<ui_chrome::RoundDropdown>(w, "script_box");
}
inline ui_chrome::StringVar* script_choice(const QObject* w) {
    return named<ui_chrome::StringVar>(w, "script_choice");
}
inline ui_chrome::PlayStopButton* run_button(const QObject* w) {
    return named<ui_chrome::PlayStopButton>(w, "run_button");
}
inline QLabel* run_label(const QObject* w) {
    return named<QLabel>(w, "run_label");
}
inline QLabel* run_time(const QObject* w) {
    return named<QLabel>(w, "run_time");
}
inline QLabel* status_text(const QObject* w) {
    return named<QLabel>(w, "status_text");
}
inline QWidget* account_slot(const QObject* w) {
    return named<QWidget>(w, "account_slot");
}
inline QLabel* settings_hint(const QObject* w) {
    return named<QLabel>(w, "settings_hint");
}
inline ui_chrome::ScrollPane* settings_scroll(const QObject* w) {
    return named<ui_chrome::ScrollPane>(w, "settings_scroll");
}
// The settings panel's widgets are searched under this body, so settings items are found only once
// the panel holds them.
inline QWidget* settings_body(const QObject* w) {
    return named<QWidget>(w, "settings_body");
}
// The sign-in cover shown now (a replaced one may still wait for its deletion).
inline QWidget* login_cover(const launcher_ship::Launcher* w) {
    return w ? w->account().cover() : nullptr;
}
inline QLineEdit* login_email(const launcher_ship::Launcher* w) {
    // Searching the cover rather than the window keeps a field of a cover waiting for deletion out
    // of reach.
    return named<QLineEdit>(login_cover(w), "login_email");
}
inline QLineEdit* login_password(const launcher_ship::Launcher* w) {
    return named<QLineEdit>(login_cover(w), "login_password");
}
inline QLabel* login_message(const launcher_ship::Launcher* w) {
    return named<QLabel>(login_cover(w), "login_message");
}
inline ui_chrome::ImageCanvas* status_dot(const QObject* w) {
    return named<ui_chrome::ImageCanvas>(w, "status_dot");
}

}  // namespace test_support
