// CPU of the launcher's window left idle while it polls a running gamesim, against a bare Qt
// window over the same time, in one run.
//
//   bench_idle [seconds]   (default 20) prints the percentages of one core; exits 1 above 1 %
#include <sys/resource.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "launcher_ship/launcher.h"
#include "launcher_ship/startup.h"
#include "launcher_ship/status/status_poller.h"

namespace fs = std::filesystem;

namespace {

// Sums user and system CPU time of the whole process, all threads included, converting each
// timeval's microseconds to seconds.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

// Percent of one core this process used while the event loop ran for `seconds`.
double idle_percent(double seconds) {
    QTimer::singleShot(1000, [] {});  // let start-up work settle first
    // A nested loop runs for one second before the starting CPU figure is read, so the work the
    // window does as it first shows up is not counted.
    QEventLoop settle;
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();
    const double c0 = cpu_seconds();
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    // CPU seconds over wall seconds, as a percent of one core: for example 0.1 s of CPU over 20 s
    // of wall time gives 0.5.
    return 100.0 * (cpu_seconds() - c0) / (t.nsecsElapsed() / 1e9);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    // An offscreen platform is chosen only when none is set, so the benchmark runs without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    QTemporaryDir tmp;
    const fs::path home = fs::path(tmp.path().toStdString()) / "home";
    fs::create_directories(home);
    launcher_ship::init_module();
    QApplication app(argc, argv);

    QProcess sim;
    // Port 0 lets gamesim pick its own port; the loop below reads it from the line gamesim prints.
    sim.start(QString(MIRELUNE_RUNTIME_DIR) + "/mirelune_gamesim",
              {"--port", "0", "--logged-in", "--token-file",
               QString::fromStdString((home / ".runelite" / "osrs-control-token.txt").string())});
    int port = 0;
    // The port is the text after the last colon of the "gamesim listening" line. If no output
    // comes within 5 s, port stays 0 and the run ends with code 2.
    while (port == 0 && sim.waitForReadyRead(5000)) {
        const QString line = QString::fromUtf8(sim.readLine()).trimmed();
        if (line.startsWith("gamesim listening"))
            port = line.mid(line.lastIndexOf(':') + 1).toInt();
    }
    if (port == 0) {
        std::fprintf(stderr, "bench_idle: gamesim did not start\n");
        return 2;
    }
    launcher_ship::LauncherEnvironment env = launcher_ship::LauncherEnvironment::from_startup();
    env.control_api = QStringLiteral("http://127.0.0.1:%1").arg(port);
    env.account.settings_dir_override = home / "settings";
    // No variable: the token is gamesim's file in the benchmark's home.
    env.token_sources.env = [](const char*) -> std::optional<QString> { return std::nullopt; };
    env.token_sources.home = home;
    env.token_sources.cwd = home;

    double bare = 0;
    {
        // The bare window has the same size as the launcher window and is destroyed at the end of
        // its scope, before the launcher is measured.
        QWidget plain;
        plain.resize(1011, 699);
        plain.show();
        bare = idle_percent(seconds);
    }
    double launcher = 0;
    QString shown;
    {
        auto* w = new launcher_ship::Launcher(env);
        w->show();
        launcher = idle_percent(seconds);
        // The poller's text is read before the window is deleted, so the printout shows what the
        // launcher last displayed.
        shown = w->status_poller().text();
        delete w;
    }
    sim.kill();
    sim.waitForFinished(2000);
    std::printf("idle window, %.0f s, polling gamesim (status \"%s\")\n", seconds,
                qPrintable(shown));
    std::printf("  bare Qt window (anchor): %.3f %% of one core\n", bare);
    std::printf("  launcher window:         %.3f %% of one core (limit 1 %%)\n", launcher);
    std::printf("  difference:              %.3f points; ratio %.1f\n", launcher - bare,
                bare > 0 ? launcher / bare : 0.0);
    // Only the launcher's own figure decides the exit code; the bare window and the difference are
    // reported but not checked.
    return launcher <= 1.0 ? 0 : 1;
}
