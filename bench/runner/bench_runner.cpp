// A child printing 200,000 lines of 80 characters, through the launcher's runner (start to its
// "[exit 0]" drained), against the same script run straight into /dev/null. Also the longest
// stall of the UI event loop (a 5 ms timer probe) and the log's largest line count; the longest
// stall while a script prints one unbroken line of 1 MB, and one of 5 MB; and the time from stop
// to "Idle" for a script that, like the helper it started (which holds the pipe), ignores the
// terminate request.
//
//   bench_runner [lines]        prints the ratios; exits 1 when a limit is missed
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sys/resource.h>

#include "launcher_ship/catalog.h"
#include "launcher_ship/launcher.h"
#include "launcher_ship/log_view.h"
#include "launcher_ship/runner.h"
#include "launcher_ship/startup.h"
#include "mirelune_auth/session.h"
#include "ui_chrome/variables.h"

namespace fs = std::filesystem;
using namespace launcher_ship;

namespace {

// CPU time (user + system) of this process's own threads, in seconds.
double own_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// The anchors: the same interpreter, options and environment, its output run straight into a
// pipe whose reader (cat) throws it away — the launcher, too, reads a pipe — and, stricter,
// straight into /dev/null with no pipe at all.
double anchor_seconds(const fs::path& python, const fs::path& script, int lines, bool through_pipe) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PYTHONUNBUFFERED", "1");
    env.insert("PYTHONIOENCODING", "utf-8");
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    (void)lines;
    if (through_pipe)
        p.start("/bin/sh", {"-c", "\"$0\" -u \"$1\" 2>&1 | cat >/dev/null", path_text(python),
                            path_text(script)});
    else
        p.start(path_text(python), {"-u", path_text(script)});
    p.waitForFinished(-1);
    return t.nsecsElapsed() / 1e9;
}

struct RunFigures {
    double seconds = 0;
    double max_stall_ms = 0;
    double cpu_seconds = 0;  // the launcher's own threads (UI and reader) while it ran
    int max_lines = 0;
    bool saw_exit = false;
    double start_ms = 0;  // the play action itself, on the UI thread
};

// Writes the script the runner starts for "Cooking".
void write_script(const fs::path& script, const std::string& body) {
    FILE* out = std::fopen(script.string().c_str(), "w");
    std::fputs(body.c_str(), out);
    std::fclose(out);
}

RunFigures through_launcher(Launcher& w, int lines) {
    RunFigures f;
    QElapsedTimer probe_clock;
    QTimer probe;
    qint64 last = 0;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = probe_clock.nsecsElapsed();
        f.max_stall_ms = std::max(f.max_stall_ms, (now - last) / 1e6);
        if (getenv("BENCH_TRACE") && (now - last) / 1e6 > 30) fprintf(stderr, "stall %.0f ms at %.0f ms\n", (now - last) / 1e6, now / 1e6);
        last = now;
        f.max_lines = std::max(f.max_lines, static_cast<int>(log_line_count(w.log->document())));
    });
    w.log->clear();
    QElapsedTimer t;
    const double cpu0 = own_cpu_seconds();
    t.start();
    probe_clock.start();
    probe.start();
    w.script_var->set("Cooking");
    QElapsedTimer start_clock;
    start_clock.start();
    w.start_selected();
    f.start_ms = start_clock.nsecsElapsed() / 1e6;
    QEventLoop loop;
    QTimer done;
    done.setInterval(1);
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (!w.proc) loop.quit();  // its end-of-run item has been drained
    });
    done.start();
    loop.exec();
    f.seconds = t.nsecsElapsed() / 1e9;
    f.cpu_seconds = own_cpu_seconds() - cpu0;
    probe.stop();
    f.saw_exit = log_text(w.log->document()).endsWith("[exit 0]\n");
    (void)lines;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int lines = argc > 1 ? std::atoi(argv[1]) : 200000;
    QTemporaryDir tmp;
    const fs::path base = tmp.path().toStdString();
    qputenv("HOME", QByteArray::fromStdString((base / "home").string()));
    qputenv("OSRS_CONTROL_TOKEN", " ");  // the poll sends nothing
    init_module();
    ROOT = base / "app";
    fs::create_directories(ROOT / "runtime");
    fs::create_symlink("/usr/bin/python3", ROOT / "runtime" / "python.exe");
    QApplication app(argc, argv);

    Launcher w;
    w.show();
    // As for a user: the window has come up and painted before play is pressed.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    w._account = std::make_shared<const mirelune_auth::Session>(mirelune_auth::Session{"a", "r", "e", "u"});
    w.listed_scripts = BOT_ITEMS;
    const fs::path script = bots_dir() / "cooking.py";
    fs::create_directories(script.parent_path());
    // The flood script reads its line count from the command line; the runner gives cooking.py
    // none, so the count is written into the copy.
    const std::string flood = "import sys\nline = 'x' * 72\nfor i in range(" + std::to_string(lines) +
                              "):\n    print('%07d %s' % (i, line))\n";
    write_script(script, flood);
    const fs::path python = ROOT / "runtime" / "python.exe";

    // The first start in a process pays one-time set-up (the process machinery); its time is
    // shown on its own and kept out of the ratio, its stall is not.
    const RunFigures cold = through_launcher(w, lines);
    std::printf("first (cold) run: %.3f s, longest stall %.1f ms, play action %.1f ms\n", cold.seconds,
                cold.max_stall_ms, cold.start_ms);

    // Alternate the two, keep the best of each: these machines are shared and noisy.
    double anchor = 1e9, anchor_file = 1e9;
    RunFigures best;
    best.seconds = 1e9;
    double worst_stall = cold.max_stall_ms;  // the first play counts too
    int most_lines = 0;
    bool all_exit = true;
    for (int round = 0; round < 3; ++round) {
        anchor = std::min(anchor, anchor_seconds(python, script, lines, true));
        anchor_file = std::min(anchor_file, anchor_seconds(python, script, lines, false));
        const RunFigures f = through_launcher(w, lines);
        if (f.seconds < best.seconds) best = f;
        worst_stall = std::max(worst_stall, f.max_stall_ms);
        most_lines = std::max(most_lines, f.max_lines);
        all_exit &= f.saw_exit;
    }
    const double ratio = best.seconds / anchor;
    std::printf("runner flood: %d lines of 80 chars\n", lines);
    std::printf("  into a pipe (anchor):        %.3f s\n", anchor);
    std::printf("  into /dev/null, no pipe:     %.3f s (ratio %.2f)\n", anchor_file, best.seconds / anchor_file);
    std::printf("  through the launcher:        %.3f s\n", best.seconds);
    std::printf("  ratio launcher / anchor:     %.2f (limit 1.5)\n", ratio);
    std::printf("  launcher CPU in that run:    %.3f s (UI and reader threads)\n", best.cpu_seconds);
    std::printf("  longest UI stall:            %.1f ms (limit 100)\n", worst_stall);
    std::printf("  most log lines:              %d (limit 4000)\n", most_lines);
    std::printf("  exit line drained:           %s\n", all_exit ? "yes" : "NO");
    bool ok = ratio <= 1.5 && worst_stall <= 100 && most_lines <= 4000 && all_exit;

    // One unbroken line (no space, as minified JSON or base64), then "end".
    for (const int mb : {1, 5}) {
        write_script(script, "import sys\nsys.stdout.write('a' * (" + std::to_string(mb) +
                                 " << 20) + '\\nend\\n')\n");
        const RunFigures f = through_launcher(w, 0);
        const QString text = log_text(w.log->document());
        const QString want = "$ cooking.py\n" + QString(mb << 20, 'a') + "\nend\n\n[exit 0]\n";
        const bool whole = text == want;
        std::printf("one unbroken line of %d MB: longest UI stall %.1f ms (limit 100), run %.3f s, whole text in the log: %s\n",
                    mb, f.max_stall_ms, f.seconds, whole ? "yes" : "NO");
        ok &= f.max_stall_ms <= 100 && whole;
    }

    // Stop with a helper that holds the pipe; both ignore the terminate request.
    write_script(script,
                 "import signal, subprocess, sys\n"
                 "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                 "subprocess.Popen([sys.executable, '-c', 'import signal, time; "
                 "signal.signal(signal.SIGTERM, signal.SIG_IGN); time.sleep(300)'])\n"
                 "print('ready', flush=True)\n"
                 "import time\ntime.sleep(300)\n");
    double worst_stop = 0;
    for (int round = 0; round < 3; ++round) {
        w.log->clear();
        w.start_selected();
        QElapsedTimer wait_ready;
        wait_ready.start();
        while (!log_text(w.log->document()).contains("ready\n") && wait_ready.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);  // the helper has started
        QElapsedTimer stop_clock;
        stop_clock.start();
        w.stop_running();
        while (w.proc && stop_clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double ms = stop_clock.nsecsElapsed() / 1e6;
        worst_stop = std::max(worst_stop, w.proc ? 1e9 : ms);
    }
    std::printf("stop to Idle, helper holding the pipe, both ignoring terminate: worst of 3 %.0f ms (about 1500, limit 2000)\n",
                worst_stop);
    ok &= worst_stop <= 2000;
    return ok ? 0 : 1;
}
