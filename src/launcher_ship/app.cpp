#include "launcher_ship/app.h"

#include <QApplication>
#include <QFontDatabase>
#include <thread>

#include "launcher_ship/launcher.h"
#include "launcher_ship/startup.h"
#include "mirelune_auth/paths.h"

namespace launcher_ship {

int run_app(int argc, char** argv, const std::function<void(Launcher&)>& with_window) {
    // Sizes are physical pixels and only fonts follow the DPI, by our own scaling; Qt's own
    // high-DPI scaling would scale everything a second time.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    init_module();
    _enable_win_dpi();

    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);  // the window's own destruction ends the loop
    // Qt reads the system's font list at the first text it lays out (some 10 ms); another
    // thread reads it meanwhile, while the window loads its logo (QFontDatabase is thread-safe).
    std::thread font_list([] { QFontDatabase::families(); });
    auto* window = new Launcher();
    font_list.join();
    QObject::connect(window, &QObject::destroyed, &app, &QCoreApplication::quit);
    if (with_window) with_window(*window);
    window->show();
    app.exec();
    return 0;
}

}  // namespace launcher_ship
