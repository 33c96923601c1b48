/*
 * Supplies the default dialogs as QMessageBox windows and the process-wide switch between them and
 * one installed replacement. The blocking calls go through show_box, which runs a local box with
 * exec and returns the pressed button. The non-blocking calls allocate a box that deletes itself
 * once closed and return it, so the caller can close or withdraw it. dialogs() hands out the
 * installed one, falling back to the message boxes.
 */
#include "launcher_ship/dialogs.h"

#include <QMessageBox>

namespace launcher_ship {

namespace {

// Every dialog shows its text as plain text: it is often an error text from a server, a
// download or the system, which must not be rendered as markup.
QMessageBox::StandardButton show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                     const QString& text, QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton default_button) {
    QMessageBox box(icon, title, text, buttons, parent);
    // Set before exec so the text is never shown as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(default_button);
    // exec returns the pressed button's value as an int, cast back to the button type.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

class MessageBoxDialogs final : public Dialogs {
  public:
    void info(QWidget* parent, const QString& title, const QString& text) override {
        show_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        show_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
    }
    void error(QWidget* parent, const QString& title, const QString& text) override {
        show_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
    }
    QWidget* open_error(QWidget* parent, const QString& title, const QString& text) override {
        // Parented to the given window, so open() shows it window-modal over that window.
        auto* box = new QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
        box->setTextFormat(Qt::PlainText);
        // The box frees itself once closed; the returned pointer is only valid until then.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return box;
    }
    QWidget* open_yes_no(QWidget* parent, const QString& title, const QString& text,
                         std::function<void(bool)> answered) override {
        auto* box = new QMessageBox(QMessageBox::Question, title, text,
                                    QMessageBox::Yes | QMessageBox::No, parent);
        box->setTextFormat(Qt::PlainText);
        box->setDefaultButton(QMessageBox::NoButton);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // The lambda owns the moved callback, and the box is the connection's context, so deleting
        // the box to withdraw the question also drops the connection.
        QObject::connect(
            box, &QMessageBox::finished, box,
            [answered = std::move(answered)](int result) { answered(result == QMessageBox::Yes); });
        box->open();
        return box;
    }
    // Any answer other than Yes, including closing the box some other way, gives false.
    bool yes_no(QWidget* parent, const QString& title, const QString& text) override {
        return show_box(parent, QMessageBox::Question, title, text,
                        QMessageBox::Yes | QMessageBox::No,
                        QMessageBox::NoButton) == QMessageBox::Yes;
    }
};

// The fallback instance, alive for the whole process.
MessageBoxDialogs g_message_boxes;
Dialogs* g_installed = nullptr;  // UI thread only

}  // namespace

Dialogs& dialogs() {
    // A null installed pointer means the message boxes are used.
    return g_installed ? *g_installed : g_message_boxes;
}

Dialogs* set_dialogs(Dialogs* d) {
    // The previous one is returned so a test can put it back when done.
    Dialogs* before = g_installed;
    g_installed = d;
    return before;
}

}  // namespace launcher_ship
