#include <QApplication>
#include <QTimer>

#include "launcher_ship/launcher.h"
#include "launcher_ship/startup.h"

int main(int argc, char** argv) {
    // Sizes are physical pixels and only fonts follow the DPI, by our own scaling; Qt's own
    // high-DPI scaling would scale everything a second time.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    launcher_ship::init_module();
    launcher_ship::_enable_win_dpi();

    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);  // the window's own destruction ends the loop
    auto* window = new launcher_ship::Launcher();
    QObject::connect(window, &QObject::destroyed, &app, &QCoreApplication::quit);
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
