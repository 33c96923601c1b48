#pragma once
// An active top-level window for a control under test, whose keys the tests type as the window
// system delivers them; popups left open are closed with it.

#include <QTest>
#include <QWidget>

#include "ui_chrome/account_chip.h"
#include "ui_chrome/dropdown.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/widget_base.h"

namespace ui_chrome {

struct ActiveHost {
    QWidget window;
    ActiveHost() {
        set_background(&window, PANEL);
        window.setGeometry(100, 100, 600, 400);
    }
    void show() {
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        window.setFocus(Qt::OtherFocusReason);
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(window.windowHandle(), k, mods);
    }
    ~ActiveHost() {
        if (AccountChip::open_instance()) AccountChip::open_instance()->close_popup();
        if (RoundDropdown::open_instance()) RoundDropdown::open_instance()->close_popup();
    }
};

}  // namespace ui_chrome
