#pragma once
// The window's modal dialogs behind one small interface, so tests answer them instead of
// blocking. The default shows QMessageBox, always with the text as plain text (it is often
// outside text); a test installs its own for the whole process.

#include <QString>
#include <functional>

class QWidget;

namespace launcher_ship {

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    virtual void info(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    // true for yes.
    virtual bool yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    // An error that does not wait for the user: shown window-modal and closed by the user, or by
    // the caller through the returned widget (deleted once closed). The base shows error() and
    // returns none, for dialogs that answer at once.
    virtual QWidget* open_error(QWidget* parent, const QString& title, const QString& text) {
        error(parent, title, text);
        return nullptr;
    }
    // A yes/no question that does not wait: shown window-modal, `answered` gets the user's answer.
    // The returned widget is deleted once answered; the caller withdraws the question by deleting
    // it, and `answered` is not called then. The base asks yes_no() and returns none, for dialogs
    // that answer at once.
    virtual QWidget* open_yes_no(QWidget* parent, const QString& title, const QString& text,
                                 std::function<void(bool)> answered) {
        answered(yes_no(parent, title, text));
        return nullptr;
    }
};

// The dialogs in use: the one installed last, else the QMessageBox ones.
Dialogs& dialogs();

// Installs `d` for the whole process (not owned; it must outlive its use); nullptr restores
// the QMessageBox dialogs. Returns the one installed before.
Dialogs* set_dialogs(Dialogs* d);

}  // namespace launcher_ship
