// The launcher's window driven from outside, for its start-up measurement and the tests that
// run the whole program: the same start-up as mireluneBOT, plus
//   --close-after MS     closes the window through its close button's path after MS
//   --report-paint       prints the steady clock once the first frame is painted, and once a
//                        frame is painted with the face of every card in sight drawn
//   --screenshot FILE    saves a picture of the window 1.5 s after start-up, then quits
//   --start              presses play once the account's scripts are listed (the picture is
//                        then taken 1.5 s after the start)
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher_ship/account/account_flow.h"
#include "launcher_ship/app.h"
#include "launcher_ship/launcher.h"
#include "ui_chrome/card.h"

namespace {

long long steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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
            complete = complete && (!card->isVisible() || covered(card) ||
                                    (card->placed() && !card->drawing_pending()));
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
    int close_ms = 0;
    bool report = false;
    bool start = false;
    QString shot;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--close-after" && i + 1 < argc)
            close_ms = std::atoi(argv[++i]);
        else if (a == "--report-paint")
            report = true;
        else if (a == "--start")
            start = true;
        else if (a == "--screenshot" && i + 1 < argc)
            shot = QString::fromLocal8Bit(argv[++i]);
    }
    return launcher_ship::run_app(argc, argv, [&](launcher_ship::Launcher& window) {
        if (report) new FirstPaintReport(&window);
        if (close_ms > 0) QTimer::singleShot(close_ms, &window, &QWidget::close);
        const auto take_shot = [&window, shot] {
            if (shot.isEmpty()) return;
            QTimer::singleShot(1500, &window, [&window, shot] {
                window.grab().save(shot);
                QCoreApplication::quit();
            });
        };
        if (!start) {
            take_shot();
            return;
        }
        auto* listed = new QTimer(&window);
        QObject::connect(listed, &QTimer::timeout, &window, [&window, listed, take_shot] {
            if (window.listed_scripts().empty() || window.account().cover_shown()) return;
            listed->stop();
            window.start_selected();
            take_shot();
        });
        listed->start(100);
    });
}
