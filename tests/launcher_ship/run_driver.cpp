// The launcher as a program, started as mireluneBOT starts (run_app), signed in with the catalog
// listed, that starts one script at once: for the tests that end a launcher from outside while
// its script runs.
//   launcher_ship_run_driver ROOT LABEL
// Prints "run PID" once the interpreter has started, and each line of the log as "log LINE".
#include <QObject>
#include <QPlainTextEdit>
#include <QTimer>
#include <cstdio>
#include <filesystem>

#include "launcher_ship/app.h"
#include "launcher_ship/log/log_document.h"
#include "launcher_test_access.h"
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
            LauncherTestAccess::sign_in(w, mirelune_auth::Session{"access", "refresh", "demo@mirelune.test", "u1"});
            test_support::script_choice(&w)->set(label);
            QObject::connect(&w.runner(), &RunController::started, &w, [&w] {
                std::printf("run %lld\n", static_cast<long long>(w.runner().process()->pid()));
                std::fflush(stdout);
            });
            QTimer::singleShot(0, &w, [&w] { w.start_selected(); });
            auto* echo = new QTimer(&w);
            auto printed = std::make_shared<qsizetype>(0);
            QObject::connect(echo, &QTimer::timeout, &w, [&w, printed] {
                const QString text = log_text(test_support::log_edit(&w)->document());
                const qsizetype end = text.lastIndexOf(QLatin1Char('\n')) + 1;
                if (end <= *printed) return;
                for (const QString& line : text.mid(*printed, end - *printed - 1).split(QLatin1Char('\n')))
                    std::printf("log %s\n", line.toUtf8().constData());
                std::fflush(stdout);
                *printed = end;
            });
            echo->start(20);
        },
        root);
}
