// A child printing 200,000 lines of 80 characters, through the launcher's runner (start to its
// "[exit 0]" drained), against the same script run straight into /dev/null. Also the longest
// stall of the UI event loop (a 5 ms timer probe) and the log's largest line count; the longest
// stall while a script prints one unbroken line of 1 MB, and one of 5 MB; and the time from stop
// to "Idle" for a script that, like the helper it started (which holds the pipe), ignores the
// terminate request. Then the floods the log must keep up with: a burst of 3,000,000 short
// lines (exit to "Idle", peak memory), endless floods of short and of 100 KB lines (memory, and
// "Idle" after the script is killed from outside or stopped), stop then play, a 30 MB line, the
// find bar open on a full log while lines arrive, and saving a full log.
//
//   bench_runner [lines]        prints the ratios; exits 1 when a limit is missed
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "launcher_ship/catalog.h"
#include "launcher_ship/launcher.h"
#include "launcher_ship/log/find_bar.h"
#include "launcher_ship/log/log_document.h"
#include "launcher_ship/log/log_pane.h"
#include "launcher_ship/runner/run_controller.h"
#include "launcher_ship/runner/script_paths.h"
#include "launcher_ship/startup.h"
#include "mirelune_auth/session.h"
#include "ui_chrome/variables.h"
#include "window_environment.h"
#include "window_parts.h"

namespace fs = std::filesystem;
using namespace launcher_ship;
using namespace test_support;

namespace {

// CPU time (user + system) of this process's own threads, in seconds.
double own_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

// Resident memory of this process now, in MB.
double rss_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Runs the event loop for `ms`, or until `done` holds; the longest gap between two turns of a
// 5 ms probe timer (the event loop's worst answer) and the most memory seen meanwhile.
struct Watch {
    double max_stall_ms = 0;
    double peak_rss_mb = 0;
};
template <typename F>
bool run_until(Watch& watch, F done, int ms) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    bool held = false;
    QEventLoop loop;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        watch.max_stall_ms = std::max(watch.max_stall_ms, (now - last) / 1e6);
        last = now;
        watch.peak_rss_mb = std::max(watch.peak_rss_mb, rss_mb());
        if ((held = done()) || clock.elapsed() >= ms) loop.quit();
    });
    probe.start();
    loop.exec();
    return held;
}

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The anchors: the same interpreter, options and environment, its output run straight into a
// pipe whose reader (cat) throws it away — the launcher, too, reads a pipe — and, stricter,
// straight into /dev/null with no pipe at all.
double anchor_seconds(const fs::path& python, const fs::path& script, int lines,
                      bool through_pipe) {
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

RunFigures through_launcher(Launcher* w, int lines) {
    RunFigures f;
    QElapsedTimer probe_clock;
    QTimer probe;
    qint64 last = 0;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = probe_clock.nsecsElapsed();
        f.max_stall_ms = std::max(f.max_stall_ms, (now - last) / 1e6);
        if (getenv("BENCH_TRACE") && (now - last) / 1e6 > 30)
            fprintf(stderr, "stall %.0f ms at %.0f ms\n", (now - last) / 1e6, now / 1e6);
        last = now;
        f.max_lines =
            std::max(f.max_lines, static_cast<int>(log_line_count(log_edit(w)->document())));
    });
    log_edit(w)->clear();
    QElapsedTimer t;
    const double cpu0 = own_cpu_seconds();
    t.start();
    probe_clock.start();
    probe.start();
    script_choice(w)->set("Cooking");
    QElapsedTimer start_clock;
    start_clock.start();
    w->start_selected();
    f.start_ms = start_clock.nsecsElapsed() / 1e6;
    QEventLoop loop;
    QTimer done;
    done.setInterval(1);
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (!w->runner().process()) loop.quit();  // its end-of-run item has been drained
    });
    done.start();
    loop.exec();
    f.seconds = t.nsecsElapsed() / 1e9;
    f.cpu_seconds = own_cpu_seconds() - cpu0;
    probe.stop();
    f.saw_exit = log_text(log_edit(w)->document()).endsWith("[exit 0]\n");
    (void)lines;
    return f;
}

// Prints one figure against its bound; whether it is within.
bool report(const char* what, double value, double bound, const char* unit) {
    const bool within = value <= bound;
    std::printf("  %-58s %9.1f %s (bound %.0f)%s\n", what, value, unit, bound,
                within ? "" : "  OVER");
    return within;
}

// The floods. Every wait is capped (60 s), so a launcher that cannot keep up still ends the run.
bool floods(Launcher* w, const fs::path& script) {
    constexpr int CAP_MS = 60000;
    const std::string stamp = (script.parent_path() / "exit-time").string();
    bool ok = true;
    auto idle = [&] { return !w->runner().process(); };
    auto start = [&](const std::string& body) {
        write_script(script, body);
        log_edit(w)->clear();
        QCoreApplication::processEvents();
        w->start_selected();
    };
    const double idle_rss = rss_mb();
    std::printf("floods (resident memory at rest %.0f MB):\n", idle_rss);

    // A burst of 3,000,000 short lines in one write; the script notes when it is done.
    {
        std::remove(stamp.c_str());
        start(
            "import sys, time\nsys.stdout.write(''.join('%d\\n' % i for i in range(3000000)))\n"
            "sys.stdout.flush()\nopen(" +
            std::string("'") + stamp + "', 'w').write(repr(time.monotonic()))\n");
        Watch watch;
        run_until(watch, idle, CAP_MS);
        const double idle_at = now_s();
        double exit_at = idle_at;
        std::ifstream(stamp) >> exit_at;
        const bool last_line = log_text(log_edit(w)->document()).endsWith("2999999\n\n[exit 0]\n");
        std::printf("  3,000,000 short lines, last line and exit line in the log: %s\n",
                    last_line ? "yes" : "NO");
        ok &= last_line;
        ok &= report("burst: script's exit to \"Idle\"", (idle_at - exit_at) * 1000, 2000, "ms");
        ok &= report("burst: peak memory above rest", watch.peak_rss_mb - idle_rss, 150, "MB");
        ok &= report("burst: worst event-loop answer", watch.max_stall_ms, 100, "ms");
    }

    // The same burst with a colour change around every number, and hostile streams: a million
    // sequences that draw nothing, one 30 MB sequence, a colour change at every character.
    double plain_burst_ms = 0;
    {
        struct Burst {
            const char* what;
            std::string body;
        };
        const std::string E = "'\\x1b";
        const Burst bursts[] = {
            {"plain burst (3,000,000 short lines)",
             "sys.stdout.write(''.join('%d\\n' % i for i in range(3000000)))\n"},
            {"coloured burst (3,000,000 short lines)",
             "sys.stdout.write(''.join(" + E + "[3%dm%d" + E.substr(1) +
                 "[0m\\n' % (i % 8, i) for i in range(3000000)))\n"},
            {"a million sequences", "sys.stdout.write(" + E + "[K" + E.substr(1) + "[1;31m" +
                                        E.substr(1) + "[2J' * 1000000 + 'x\\n')\n"},
            {"one 30 MB sequence",
             "sys.stdout.write(" + E + "[' + '5' * (30 << 20) + 'm\\nend\\n')\n"},
            {"a colour change at every character",
             "sys.stdout.write(''.join(" + E +
                 "[3%dm#' % (i % 8) for i in range(3000000)) + '\\n')\n"},
        };
        for (const Burst& b : bursts) {
            std::remove(stamp.c_str());
            start("import sys, time\n" + b.body + "sys.stdout.flush()\nopen('" + stamp +
                  "', 'w').write(repr(time.monotonic()))\n");
            Watch watch;
            run_until(watch, idle, CAP_MS);
            const double idle_at = now_s();
            double exit_at = idle_at;
            std::ifstream(stamp) >> exit_at;
            const double ms = (idle_at - exit_at) * 1000;
            const QString text = log_text(log_edit(w)->document());
            std::printf("  %s: exit line in the log %s, ESC in the log %s\n", b.what,
                        text.endsWith("\n[exit 0]\n") ? "yes" : "NO",
                        text.contains(QChar(0x1B)) ? "SOME" : "none");
            ok &= text.endsWith("\n[exit 0]\n") && !text.contains(QChar(0x1B));
            ok &= report("    script's exit to \"Idle\"", ms, 2000, "ms");
            ok &= report("    peak memory above rest", watch.peak_rss_mb - idle_rss, 150, "MB");
            ok &= report("    worst event-loop answer", watch.max_stall_ms, 100, "ms");
            if (plain_burst_ms == 0) {
                plain_burst_ms = std::max(ms, 1.0);
            } else if (std::strncmp(b.what, "coloured", 8) == 0) {
                // Both exits are a few hundred ms at most; under 1.2x, or within 100 ms of it.
                std::printf(
                    "    coloured / plain exit to \"Idle\": %.2f (limit 1.2, or within 100 ms)\n",
                    ms / plain_burst_ms);
                ok &= ms <= plain_burst_ms * 1.2 || ms - plain_burst_ms <= 100;
            }
        }
    }

    // Endless floods, killed from outside after a while: memory, and "Idle" after the death.
    struct Endless {
        const char* what;
        const char* body;
        int seconds;
    };
    const Endless endless[] = {
        {"short lines",
         "import sys\nwhile True:\n    sys.stdout.write('flood line of some text\\n' * 1000)\n", 8},
        {"100 KB lines",
         "import sys\nline = 'z' * 102400 + '\\n'\nwhile True:\n    sys.stdout.write(line)\n", 15},
    };
    for (const Endless& e : endless) {
        start(e.body);
        Watch watch;
        run_until(
            watch, [] { return false; }, e.seconds * 1000);
        const qint64 pid = w->runner().process() ? w->runner().process()->pid() : -1;
        if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
        const double died = now_s();
        Watch after;
        run_until(after, idle, CAP_MS);
        std::printf("  endless %s for %d s, killed from outside:\n", e.what, e.seconds);
        ok &= report("    peak memory above rest",
                     std::max(watch.peak_rss_mb, after.peak_rss_mb) - idle_rss, 150, "MB");
        ok &= report("    death to \"Idle\"", (now_s() - died) * 1000, 2000, "ms");
        ok &= report("    worst event-loop answer",
                     std::max(watch.max_stall_ms, after.max_stall_ms), 100, "ms");
        std::printf(
            "    memory kept once idle:                                  %.0f MB above rest\n",
            rss_mb() - idle_rss);
    }

    // An endless flood stopped after 4 s; then stop and play again 0.5 s later.
    {
        start(
            "import sys\nwhile True:\n    sys.stdout.write('flood line of some text\\n' * 1000)\n");
        Watch watch;
        run_until(
            watch, [] { return false; }, 4000);
        const double asked = now_s();
        w->stop_running();
        run_until(watch, idle, CAP_MS);
        std::printf("  endless flood stopped after 4 s:\n");
        ok &= report("    stop to \"Idle\"", (now_s() - asked) * 1000, 2000, "ms");
        ok &= report("    peak memory above rest", watch.peak_rss_mb - idle_rss, 150, "MB");
        ok &= report("    worst event-loop answer", watch.max_stall_ms, 100, "ms");

        start(
            "import sys\nwhile True:\n    sys.stdout.write('flood line of some text\\n' * 1000)\n");
        run_until(
            watch, [] { return false; }, 3000);
        w->stop_running();
        run_until(
            watch, [] { return false; }, 500);
        write_script(script, "import time\nprint('second run', flush=True)\ntime.sleep(3)\n");
        const double played = now_s();
        w->start_selected();
        run_until(
            watch, [&] { return log_text(log_edit(w)->document()).contains("second run\n"); },
            CAP_MS);
        const QString text = log_text(log_edit(w)->document());
        const qsizetype dollar = text.lastIndexOf("$ cooking.py\n");
        const qsizetype old_lines = dollar < 0 ? 0 : text.mid(dollar).count("flood line");
        std::printf(
            "  stop, then play 0.5 s later: old run's lines after the new \"$ \" line: %lld, "
            "new run's first line after %.0f ms\n",
            static_cast<long long>(old_lines), (now_s() - played) * 1000);
        w->stop_running();
        run_until(watch, idle, CAP_MS);
    }

    // One 30 MB line.
    {
        start("import sys\nsys.stdout.write('a' * (30 << 20) + '\\nend\\n')\n");
        Watch watch;
        run_until(watch, idle, CAP_MS);
        ok &= report("a 30 MB line: worst event-loop answer", watch.max_stall_ms, 100, "ms");
    }

    // The find bar open on a log of 40 MB (20M characters of UTF-16) while 5 lines a second arrive.
    {
        log_edit(w)->clear();
        QStringList texts;
        const QString body = QString(4990, 'q') + " alpha ";
        for (int i = 0; i < 4000; ++i) texts << body + QString::number(i) + '\n';
        w->_append_batch(texts);
        find_bar(w)->open();
        find_bar(w)->field()->setText("alpha");
        emit find_bar(w)->field()->textEdited("alpha");
        Watch settle;
        run_until(
            settle, [] { return false; }, 1000);
        write_script(script,
                     "import time\nfor i in range(40):\n    print('tick alpha', i, flush=True)\n   "
                     " time.sleep(0.2)\n");
        w->start_selected();
        const double cpu0 = own_cpu_seconds();
        const double t0 = now_s();
        Watch watch;
        run_until(watch, idle, CAP_MS);
        const double cpu = (own_cpu_seconds() - cpu0) / (now_s() - t0) * 100;
        std::printf("  find bar open on a %.0f MB log, 5 lines a second, count \"%s\":\n",
                    log_text(log_edit(w)->document()).size() * 2.0 / (1 << 20),
                    qPrintable(find_bar(w)->count_label()->text()));
        ok &= report("    launcher CPU", cpu, 10, "%");
        ok &= report("    worst event-loop answer", watch.max_stall_ms, 100, "ms");
        find_bar(w)->close_bar();
    }

    // Saving a log as large as the log keeps (its character bound), from the key to the end of
    // the write.
    {
        struct Answer : SaveDialog {
            QString path;
            std::optional<QString> save_path(QWidget*, const QString&, const QString&) override {
                return path;
            }
        } answer;
        answer.path = QString::fromStdString((script.parent_path() / "saved.txt").string());
        SaveDialog* before = set_save_dialog(&answer);
        log_edit(w)->clear();
        QStringList texts;
        for (int i = 0; i < 3300; ++i) texts << QString(10000, 's') + '\n';
        w->_append_batch(texts);
        const double chars = log_text(log_edit(w)->document()).size();
        Watch watch;
        const double t0 = now_s();
        QTimer::singleShot(0, w, [&w] { w->log_pane().save_action()->trigger(); });
        run_until(
            watch, [] { return false; }, 20);
        run_until(
            watch, [&w] { return !w->log_pane().saving(); }, CAP_MS);
        std::printf("  save of a %.0f MB log (UTF-8) took %.0f ms:\n", chars / (1 << 20),
                    (now_s() - t0) * 1000);
        ok &= report("    worst event-loop answer", watch.max_stall_ms, 100, "ms");
        set_save_dialog(before);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int lines = argc > 1 ? std::atoi(argv[1]) : 200000;
    QTemporaryDir tmp;
    const fs::path base = tmp.path().toStdString();
    init_module();
    // No token (the poll sends nothing), the settings folder in the benchmark's home.
    LauncherEnvironment env = test_support::window_environment(
        base / "home", base / "app",
        std::make_shared<test_support::TokenValue>(QStringLiteral(" ")));
    fs::create_directories(env.root / "runtime");
    fs::create_symlink("/usr/bin/python3", env.root / "runtime" / "python.exe");
    QApplication app(argc, argv);

    Launcher window(env);
    Launcher* const w = &window;
    w->_ensure_main_ui();  // as signing in builds it
    w->show();
    // As for a user: the window has come up and painted before play is pressed.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!test_support::sign_in(window, mirelune_auth::Session{"a", "r", "e", "u"})) {
        std::fprintf(stderr, "bench_runner: the window did not sign in\n");
        return 2;
    }
    const fs::path script = env.bots_dir() / "cooking.py";
    fs::create_directories(script.parent_path());
    // The flood script reads its line count from the command line; the runner gives cooking.py
    // none, so the count is written into the copy.
    const std::string flood = "import sys\nline = 'x' * 72\nfor i in range(" +
                              std::to_string(lines) + "):\n    print('%07d %s' % (i, line))\n";
    write_script(script, flood);
    const fs::path python = env.root / "runtime" / "python.exe";

    // The first start in a process pays one-time set-up (the process machinery); its time is
    // shown on its own and kept out of the ratio, its stall is not.
    const RunFigures cold = through_launcher(w, lines);
    std::printf("first (cold) run: %.3f s, longest stall %.1f ms, play action %.1f ms\n",
                cold.seconds, cold.max_stall_ms, cold.start_ms);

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
    std::printf("  into /dev/null, no pipe:     %.3f s (ratio %.2f)\n", anchor_file,
                best.seconds / anchor_file);
    std::printf("  through the launcher:        %.3f s\n", best.seconds);
    std::printf("  ratio launcher / anchor:     %.2f (limit 1.5)\n", ratio);
    std::printf("  launcher CPU in that run:    %.3f s (UI and reader threads)\n",
                best.cpu_seconds);
    std::printf("  longest UI stall:            %.1f ms (limit 100)\n", worst_stall);
    std::printf("  most log lines:              %d (limit 4000)\n", most_lines);
    std::printf("  exit line drained:           %s\n", all_exit ? "yes" : "NO");
    bool ok = ratio <= 1.5 && worst_stall <= 100 && most_lines <= 4000 && all_exit;

    // The same flood as a colouring logging formatter prints it (a colour for the number, a bold
    // level, resets), against the same coloured script straight into a pipe.
    {
        const std::string coloured = "import sys\nE = '\\x1b'\nline = 'x' * 60\nfor i in range(" +
                                     std::to_string(lines) +
                                     "):\n    print(E + '[36m%07d' % i + E + '[0m ' + E + "
                                     "'[1;33mINFO' + E + '[0m ' + line)\n";
        write_script(script, coloured);
        double c_anchor = 1e9;
        RunFigures c_best;
        c_best.seconds = 1e9;
        double c_stall = 0;
        bool c_exit = true;
        int c_lines = 0;
        for (int round = 0; round < 3; ++round) {
            c_anchor = std::min(c_anchor, anchor_seconds(python, script, lines, true));
            const RunFigures f = through_launcher(w, lines);
            if (f.seconds < c_best.seconds) c_best = f;
            c_stall = std::max(c_stall, f.max_stall_ms);
            c_exit &= f.saw_exit;
            c_lines = std::max(c_lines, f.max_lines);
        }
        const double c_ratio = c_best.seconds / c_anchor;
        const bool no_esc = !log_text(log_edit(w)->document()).contains(QChar(0x1B));
        std::printf("coloured flood: %d lines, 5 SGR sequences each\n", lines);
        std::printf("  into a pipe (anchor):        %.3f s\n", c_anchor);
        std::printf("  through the launcher:        %.3f s\n", c_best.seconds);
        std::printf("  ratio launcher / anchor:     %.2f\n", c_ratio);
        std::printf("  coloured ratio / plain ratio: %.2f (limit 1.2)\n", c_ratio / ratio);
        std::printf("  longest UI stall:            %.1f ms (limit 100)\n", c_stall);
        std::printf(
            "  most log lines:              %d (limit 4000), exit line drained: %s, ESC in the "
            "log: %s\n",
            c_lines, c_exit ? "yes" : "NO", no_esc ? "none" : "SOME");
        ok &= c_ratio / ratio <= 1.2 && c_stall <= 100 && c_lines <= 4000 && c_exit && no_esc;
        write_script(script, flood);
    }

    // One unbroken line (no space, as minified JSON or base64), then "end".
    for (const int mb : {1, 5}) {
        write_script(script, "import sys\nsys.stdout.write('a' * (" + std::to_string(mb) +
                                 " << 20) + '\\nend\\n')\n");
        const RunFigures f = through_launcher(w, 0);
        const QString text = log_text(log_edit(w)->document());
        const QString want = "$ cooking.py\n" + QString(mb << 20, 'a') + "\nend\n\n[exit 0]\n";
        const bool whole = text == want;
        std::printf(
            "one unbroken line of %d MB: longest UI stall %.1f ms (limit 100), run %.3f s, whole "
            "text in the log: %s\n",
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
        log_edit(w)->clear();
        w->start_selected();
        QElapsedTimer wait_ready;
        wait_ready.start();
        while (!log_text(log_edit(w)->document()).contains("ready\n") &&
               wait_ready.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);  // the helper has started
        QElapsedTimer stop_clock;
        stop_clock.start();
        w->stop_running();
        while (w->runner().process() && stop_clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double ms = stop_clock.nsecsElapsed() / 1e6;
        worst_stop = std::max(worst_stop, w->runner().process() ? 1e9 : ms);
    }
    std::printf(
        "stop to Idle, helper holding the pipe, both ignoring terminate: worst of 3 %.0f ms (about "
        "1500, limit 2000)\n",
        worst_stop);
    ok &= worst_stop <= 2000;
    ok &= floods(w, script);
    return ok ? 0 : 1;
}
