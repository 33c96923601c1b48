#include "launcher_ship/app.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPointer>
#include <QSocketNotifier>
#include <memory>
#include <thread>

#include "launcher_ship/environment.h"
#include "launcher_ship/launcher.h"
#include "launcher_ship/platform/exit_signals.h"
#include "launcher_ship/startup.h"
#include "mirelune_auth/paths.h"

namespace launcher_ship {

int run_app(int argc, char** argv, const std::function<void(Launcher&)>& with_window,
            const std::function<void(LauncherEnvironment&)>& with_environment) {
    // Sizes are physical pixels and only fonts follow the DPI, by our own scaling; Qt's own
    // high-DPI scaling would scale everything a second time.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    // From here on a SIGTERM, SIGINT or SIGHUP waits for the event loop instead of ending the
    // launcher at once, which would leave its run going with no window to stop it.
    const int signal_fd = platform::watch_exit_signals();
    init_module();
    _enable_win_dpi();

    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);  // the window's own destruction ends the loop
    use_shipped_ui_font();  // the toolkit takes the shipped faces only once it exists
    // Qt reads the system's font list at the first text it lays out (some 10 ms); another
    // thread reads it meanwhile, while the window loads its logo (QFontDatabase is thread-safe).
    std::thread font_list([] { QFontDatabase::families(); });
    LauncherEnvironment env = LauncherEnvironment::from_startup();
    if (with_environment) with_environment(env);
    auto* window = new Launcher(std::move(env));
    font_list.join();
    QObject::connect(window, &QObject::destroyed, &app, &QCoreApplication::quit);
    const QPointer<Launcher> alive(window);
    int ended_by = 0;  // the exit signal that ends the launcher
    std::unique_ptr<QSocketNotifier> signals_in;
    if (signal_fd >= 0) {
        signals_in = std::make_unique<QSocketNotifier>(signal_fd, QSocketNotifier::Read);
        QObject::connect(signals_in.get(), &QSocketNotifier::activated, &app, [&] {
            const int n = platform::take_exit_signal(signal_fd);
            if (n == 0 || ended_by != 0) return;
            ended_by = n;
            if (alive) alive->end_for_signal();
            // Every event loop ends, a dialog's too; run_app goes on after exec() below.
            QCoreApplication::exit(128 + n);
        });
    }
    if (with_window) with_window(*window);
    window->show();
    app.exec();
    if (ended_by != 0) {
        delete alive.data();
        platform::end_by_signal(ended_by);
    }
    return 0;
}

}  // namespace launcher_ship
