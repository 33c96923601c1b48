#include "launcher_ship/dialogs.h"

#include <QMessageBox>

namespace launcher_ship {

namespace {

class MessageBoxDialogs final : public Dialogs {
public:
    void info(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::information(parent, title, text);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::warning(parent, title, text);
    }
    void error(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::critical(parent, title, text);
    }
    bool yes_no(QWidget* parent, const QString& title, const QString& text) override {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    }
};

MessageBoxDialogs g_message_boxes;
Dialogs* g_installed = nullptr;  // UI thread only

}  // namespace

Dialogs& dialogs() { return g_installed ? *g_installed : g_message_boxes; }

Dialogs* set_dialogs(Dialogs* d) {
    Dialogs* before = g_installed;
    g_installed = d;
    return before;
}

}  // namespace launcher_ship
