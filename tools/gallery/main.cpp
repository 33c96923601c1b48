// mirelune_gallery: every drawn control of ui_chrome on a window of the launcher's palette.
//   mirelune_gallery [--screenshot out.png] [--dpi 96]
// With --screenshot the window grabs itself after 500 ms (popups open), saves the PNG and quits.
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "ui_chrome/controls.h"
#include "ui_chrome/fonts.h"
#include "ui_chrome/palette.h"

using namespace ui_chrome;

namespace {

// Makes a label in the given colour and point size. Its background comes from
// background_of(parent, BG), so captions can sit on cards and in the scroll pane as well as on the
// window.
QLabel* caption(QWidget* parent, const QString& text, const char* colour = MUTED, double pt = 9) {
    auto* label = new QLabel(text, parent);
    set_background(label, background_of(parent, BG));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(colour));
    label->setPalette(pal);
    label->setFont(ui_font(pt, true));
    return label;
}

}  // namespace

int main(int argc, char** argv) {
    // This has to be set before QApplication exists. Scaling then comes only from
    // set_pixels_per_point below.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    QString shot, popup_kind = "dropdown";
    double dpi = 96;
    const QStringList args = app.arguments();
    // Flags are read in pairs; a flag in last place without a value, or an unknown argument, is
    // ignored. A non-numeric --dpi value parses as 0.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--screenshot") shot = args[i + 1];
        if (args[i] == "--dpi") dpi = args[i + 1].toDouble();
        if (args[i] == "--popup") popup_kind = args[i + 1];  // dropdown, chip or none
    }
    // Points are 1/72 inch, so the default of 96 dpi gives about 1.33 pixels per point.
    set_pixels_per_point(dpi / 72.0);
    set_font_ui(QStringLiteral("Sora"));

    QWidget window;
    window.setWindowTitle("MireluneBOT gallery");
    set_background(&window, BG);
    window.resize(1011, 699);
    auto* grid = new QGridLayout(&window);
    grid->setContentsMargins(18, 18, 18, 18);
    grid->setSpacing(14);

    // Header: title, chip, play/stop.
    auto* header = make_frame(&window, BG);
    auto* head = new QHBoxLayout(header);
    head->setContentsMargins(0, 0, 0, 0);
    head->addWidget(caption(header, "MireluneBOT", FG, 16));
    head->addStretch(1);
    // The callbacks do nothing, because the gallery only shows how the controls draw. The second
    // button is set running so both states appear side by side.
    auto* play = new PlayStopButton(
        header, [] {}, [] {});
    head->addWidget(play);
    auto* stopped = new PlayStopButton(
        header, [] {}, [] {});
    stopped->set_running(true);
    head->addWidget(stopped);
    auto* chip = new AccountChip(header, "demo", [] {});
    head->addWidget(chip, 0, Qt::AlignTop);
    grid->addWidget(header, 0, 0, 1, 2);

    // Left card: dropdown, buttons, toggles.
    auto* left = new RoundedCard(&window);
    left->setMinimumSize(420, 420);
    auto* col = new QVBoxLayout(left->body);
    col->setContentsMargins(6, 6, 6, 6);
    col->setSpacing(10);
    col->addWidget(caption(left->body, "Script"));
    auto* script = new StringVar("Agility course", &window);
    auto* dd = new RoundDropdown(left->body, {"Agility course", "Fishing", "Woodcutting"}, script);
    col->addWidget(dd);
    // An option list with nothing in it shows how the dropdown draws when it has nothing to offer.
    auto* empty = new StringVar("", &window);
    col->addWidget(new RoundDropdown(left->body, {}, empty));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new PillButton(
        left->body, "Log in", [] {}, ACCENT_DEEP, ACCENT));
    buttons->addWidget(new PillButton(
        left->body, "Google", [] {}, "#1a2a44", "#24385a", FG, 120));
    buttons->addStretch(1);
    col->addLayout(buttons);
    auto* on = new BoolVar(true, &window);
    auto* off = new BoolVar(false, &window);
    col->addWidget(new RoundCheck(left->body, "Use stamina potions", on));
    col->addWidget(new RoundCheck(left->body, "Bank when full", off));
    col->addWidget(new RoundCheck(left->body, "Not yet available", on, false));
    // Both radios share course, and the one whose value equals it ("b", Varrock) draws as
    // selected.
    auto* course = new StringVar("b", &window);
    col->addWidget(new RoundRadio(left->body, "Draynor", course, "a"));
    col->addWidget(new RoundRadio(left->body, "Varrock", course, "b"));
    col->addStretch(1);
    grid->addWidget(left, 1, 0);

    // Right card: scroll pane with content, and a log with its own scrollbar.
    auto* right = new RoundedCard(&window, 16);
    auto* rcol = new QVBoxLayout(right->body);
    rcol->setContentsMargins(0, 0, 0, 0);
    auto* pane = new ScrollPane(right->body);
    auto* pcol = new QVBoxLayout(pane->body);
    for (int i = 0; i < 14; ++i)
        pcol->addWidget(caption(pane->body, QString("Setting row %1").arg(i + 1), FG, 10));
    rcol->addWidget(pane, 1);
    auto* logrow = new QHBoxLayout;
    auto* log = new QPlainTextEdit(right->body);
    log->setFrameShape(QFrame::NoFrame);
    // The editor's own scrollbar is hidden. couple_text_area ties the log to the RoundScrollbar
    // beside it, which stands in its place.
    log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette lp = log->palette();
    lp.setColor(QPalette::Base, QColor(PANEL));
    lp.setColor(QPalette::Text, QColor(FG));
    log->setPalette(lp);
    QStringList lines;
    for (int i = 0; i < 60; ++i) lines << QString("[%1] step done").arg(i);
    log->setPlainText(lines.join('\n'));
    auto* logbar = new RoundScrollbar(right->body, {});
    couple_text_area(log, logbar);
    logrow->addWidget(log, 1);
    logrow->addWidget(logbar);
    rcol->addLayout(logrow, 1);
    grid->addWidget(right, 1, 1);
    // Equal stretches split the width between the two cards, and row 1 takes all spare height.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);

    window.show();
    if (!shot.isEmpty()) {
        // Both lambdas capture main's locals by reference, which holds because app.exec() runs
        // inside main. The popups open at 300 ms so they are showing when the grab runs at 800 ms.
        QTimer::singleShot(300, &window, [&] {
            if (popup_kind == "dropdown") dd->toggle_popup();
            if (popup_kind == "chip") chip->toggle_popup();
        });
        QTimer::singleShot(800, &window, [&] {
            // The window and its popup, composed where they stand on the screen.
            QImage image = window.grab().toImage();
            QPainter p(&image);
            // window.grab() leaves out top-level popups, so each open popup is painted in at its
            // screen position relative to the window's top-left corner. A popup that was never
            // opened is null and skipped.
            for (QWidget* popup :
                 {static_cast<QWidget*>(dd->popup()), static_cast<QWidget*>(chip->popup())})
                if (popup)
                    p.drawPixmap(popup->pos() - window.mapToGlobal(QPoint(0, 0)), popup->grab());
            p.end();
            const bool ok = image.save(shot);
            std::fprintf(stderr, "%s %s\n", ok ? "saved" : "could not save", qPrintable(shot));
            // The exit code becomes the return value of app.exec(): 0 if the PNG was saved, 1
            // otherwise.
            app.exit(ok ? 0 : 1);
        });
    }
    return app.exec();
}
