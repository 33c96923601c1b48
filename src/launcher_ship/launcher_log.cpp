// Working with the log beyond reading it: find, save, clear; and the emergency stop key.
#include <QBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QStandardPaths>
#include <QTextCursor>
#include <system_error>
#include <thread>

#include "launcher_ship/dialogs.h"
#include "launcher_ship/platform/free_memory.h"
#include "launcher_ship/labels.h"
#include "launcher_ship/launcher.h"
#include "launcher_ship/log/find_bar.h"
#include "launcher_ship/log/log_document.h"
#include "launcher_ship/post.h"
#include "ui_chrome/buttons.h"
#include "ui_chrome/fonts.h"
#include "ui_chrome/palette.h"

namespace launcher_ship {

using namespace ui_chrome;

namespace {
constexpr char SAVE_LINK[] = "Save log\u2026";
constexpr char SAVING_LINK[] = "Saving log\u2026";
}  // namespace

void Launcher::_build_log_tools(QBoxLayout* caption_row, QBoxLayout* card_column, QWidget* text_row) {
    QWidget* head = caption_row->parentWidget();
    auto link = [&](const QString& text, void (Launcher::*act)()) {
        return log_link(head, text, [this, act] { (this->*act)(); });
    };
    caption_row->addWidget(link(QStringLiteral("Find"), &Launcher::_open_find));
    caption_row->addSpacing(14);
    _save_link = link(QString::fromUtf8(SAVE_LINK), &Launcher::_save_log);
    caption_row->addWidget(_save_link);
    caption_row->addSpacing(14);
    caption_row->addWidget(link(QStringLiteral("Clear"), &Launcher::_clear_log));

    _log_find = new LogFind(text_row->parentWidget(), log);
    card_column->insertWidget(card_column->indexOf(text_row), _log_find);

    auto key = [this](const QKeySequence& seq, auto act) {
        auto* s = new QShortcut(seq, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, act);
        return s;
    };
    key(QKeySequence(Qt::CTRL | Qt::Key_F), [this] { _open_find(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_S), [this] { _save_log(); });
    key(QKeySequence(Qt::Key_F3), [this] {
        if (_log_find->is_open()) _log_find->next(); else _open_find();
    });
    key(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] {
        if (_log_find->is_open()) _log_find->previous(); else _open_find();
    });
    // Escape closes the bar from the log too, not only from its field; while the bar is closed
    // the key is left to the rest of the window.
    QShortcut* escape = key(QKeySequence(Qt::Key_Escape), [this] { _log_find->close_bar(); });
    escape->setEnabled(false);
    _log_find->on_toggle = [escape](bool open) { escape->setEnabled(open); };
}

void Launcher::_open_find() {
    if (_login_cover || !_log_find) return;  // nothing to search behind the sign-in cover
    _log_find->open();
}

void Launcher::_save_log() {
    if (_login_cover || !log) return;
    if (_saving) return;  // one save at a time; the link says it is under way
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString suggested = (docs.isEmpty() ? QString() : docs + QLatin1Char('/')) +
                              QStringLiteral("MireluneBOT log.txt");
    const std::optional<QString> path = save_dialog().save_path(this, QStringLiteral("Save log"), suggested);
    if (!path) return;
    // The text as it is now; encoding and writing a large log go on a thread of their own, so
    // the window keeps answering and the log keeps taking output meanwhile.
    QString text = log_text(log->document());
    _saving = true;
    if (_save_link) _save_link->setText(QString::fromUtf8(SAVING_LINK));
    const QPointer<Launcher> guard(this);
    try {
        std::thread([guard, path = *path, text = std::move(text)]() mutable {
            std::optional<QString> why = write_text_file(path, text);
            text = QString();
            post_to_ui(guard, [guard, why] { guard->_save_done(why); });
        }).detach();
    } catch (const std::system_error&) {
        _save_done(write_text_file(*path, log_text(log->document())));
    }
}

void Launcher::_save_done(const std::optional<QString>& why) {
    _saving = false;
    if (_save_link) _save_link->setText(QString::fromUtf8(SAVE_LINK));
    if (why) dialogs().error(this, QStringLiteral("Could not save the log"), *why);
}

void Launcher::_clear_log() {
    if (!log) return;
    // A new text store, not the old one emptied: removed text stays in the old store's buffer.
    log->document()->clear();
    give_back_free_memory();
}

void Launcher::_setup_stop_key() {
    _stop_key = std::make_unique<StopKey>([this] { _stop_key_pressed(); });
    if (_stop_key->state() == platform::KeyGrabState::taken)
        _append(QString::fromLatin1(STOP_KEY_TAKEN) + QLatin1Char('\n'));
}

void Launcher::_stop_key_pressed() {
    // As the button's stop face does: only while a script runs and has not been asked to stop,
    // so a held key (auto-repeat) stops once.
    if (proc && !proc->has_exited() && run_btn && run_btn->running()) stop_running();
}

}  // namespace launcher_ship
