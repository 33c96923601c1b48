// The launcher as a program, started as mireluneBOT starts (run_app), signed in with the catalog
// listed, that starts one script at once: for the tests that end a launcher from outside while
// its script runs.
//   launcher_ship_run_driver ROOT LABEL
// Prints "window X Y" (its frame's place) once shown, "run PID" once the interpreter has started,
// and each line of the log as "log LINE"; a line "start" on its input starts the script again.
#include <unistd.h>
#include <QObject>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <string>

#include "launcher_ship/app.h"
#include "launcher_ship/log/log_document.h"
#include "launcher_ship/runner/run_controller.h"
#include "window_environment.h"
#include "window_parts.h"

using namespace launcher_ship;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::filesystem::path root = argv[1];
    const QString label = QString::fromUtf8(argv[2]);
    return run_app(
        argc, argv,
        [label](Launcher& w) {
            w._ensure_main_ui();
            if (!test_support::sign_in(
                    w, mirelune_auth::Session{"access", "refresh", "demo@mirelune.test", "u1"}))
                std::printf("not signed in\n");
            test_support::script_choice(&w)->set(label);
            QObject::connect(&w.runner(), &RunController::started, &w, [&w] {
                std::printf("run %lld\n", static_cast<long long>(w.runner().process()->pid()));
                std::fflush(stdout);
            });
            QTimer::singleShot(0, &w, [&w] {
                std::printf("window %d %d\n", w.pos().x(), w.pos().y());
                std::fflush(stdout);
                w.start_selected();
            });
            auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &w);
            auto pending = std::make_shared<std::string>();
            QObject::connect(input, &QSocketNotifier::activated, &w, [&w, input, pending] {
                char buf[256];
                const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
                if (n <= 0) {
                    input->setEnabled(false);  // no more input (or none to begin with)
                    return;
                }
                pending->append(buf, static_cast<std::size_t>(n));
                for (std::size_t nl; (nl = pending->find('\n')) != std::string::npos;
                     pending->erase(0, nl + 1))
                    if (pending->compare(0, nl, "start") == 0) w.start_selected();
            });
            auto* echo = new QTimer(&w);
            auto printed = std::make_shared<qsizetype>(0);
            QObject::connect(echo, &QTimer::timeout, &w, [&w, printed] {
                const QString text = log_text(test_support::log_edit(&w)->document());
                const qsizetype end = text.lastIndexOf(QLatin1Char('\n')) + 1;
                if (end <= *printed) return;
                for (const QString& line :
                     text.mid(*printed, end - *printed - 1).split(QLatin1Char('\n')))
                    std::printf("log %s\n", line.toUtf8().constData());
                std::fflush(stdout);
                *printed = end;
            });
            echo->start(20);
        },
        [&root](LauncherEnvironment& env) {
            env.root = root;
            env.download = test_support::no_download();  // the catalog's scripts are there already
        });
}
