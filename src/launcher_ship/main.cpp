#include <QApplication>
#include <QFontDatabase>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <thread>

#include "launcher_ship/account/account_context.h"
#include "launcher_ship/launcher.h"
#include "launcher_ship/startup.h"
#include "ui_chrome/card.h"

namespace {

long long steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// For the start-up benchmark: prints the steady clock once the window's first frame is painted,
// and once a frame is painted with the face of every card in sight drawn (cards draw 12 ms
// after their size).
class FirstPaintReport : public QObject {
public:
    explicit FirstPaintReport(QWidget* window) : QObject(window), window_(window) {
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !pending_ && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == window_) {
            pending_ = true;
            // Widgets painted together paint in one pass; the zero timer fires once it is done.
            QTimer::singleShot(0, this, [this] { painted(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void painted() {
        pending_ = false;
        if (!first_) {
            first_ = true;
            std::printf("first-paint %lld\n", steady_ns());
        }
        bool complete = true;
        for (const auto* card : window_->findChildren<ui_chrome::RoundedCard*>())
            complete = complete && (!card->isVisible() || covered(card) || (card->placed() && !card->drawing_pending()));
        if (complete) {
            std::printf("complete-paint %lld\n", steady_ns());
            qApp->removeEventFilter(this);
        }
        std::fflush(stdout);
    }
    // Under another widget (the sign-in cover) at its centre: nothing of it is in sight.
    bool covered(const QWidget* card) const {
        const QWidget* top = window_->childAt(card->mapTo(window_, card->rect().center()));
        return top && top != card && !card->isAncestorOf(top);
    }
    QWidget* window_;
    bool pending_ = false;
    bool first_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    // Sizes are physical pixels and only fonts follow the DPI, by our own scaling; Qt's own
    // high-DPI scaling would scale everything a second time.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    launcher_ship::init_module();
    launcher_ship::_enable_win_dpi();

    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);  // the window's own destruction ends the loop
    // After the platform plugin's loading, which would otherwise wait for the HTTP client's.
    launcher_ship::begin_restore();
    // Qt reads the system's font list at the first text it lays out (some 10 ms); another
    // thread reads it meanwhile, while the window loads its logo (QFontDatabase is thread-safe).
    std::thread font_list([] { QFontDatabase::families(); });
    auto* window = new launcher_ship::Launcher();
    font_list.join();
    QObject::connect(window, &QObject::destroyed, &app, &QCoreApplication::quit);
    if (qEnvironmentVariableIsSet("MIRELUNE_REPORT_FIRST_PAINT"))
        new FirstPaintReport(window);
    window->show();
    // For automated runs only: close the window through its close button's path after a delay,
    // or save a picture of it 1.5 s after start-up and quit.
    if (const int ms = qEnvironmentVariableIntValue("MIRELUNE_AUTOCLOSE_MS"); ms > 0)
        QTimer::singleShot(ms, window, &QWidget::close);
    if (const QString shot = qEnvironmentVariable("MIRELUNE_SCREENSHOT"); !shot.isEmpty())
        QTimer::singleShot(1500, window, [window, shot] {
            window->grab().save(shot);
            QCoreApplication::quit();
        });
    app.exec();
    return 0;
}
