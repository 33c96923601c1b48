// Start-up and memory of the launcher against a bare Qt Widgets window of the same size, in one
// run: the time from spawning the process to its first painted frame, for the sign-in cover
// (fresh home) and for the signed-in window (saved session, local account server answering at
// once), and the peak RSS two seconds after start. Runs are interleaved and the best of each
// kind is kept, since other work on the machine only ever makes a run slower.
//
//   bench_startup [rounds]   (default 9); exits 1 when a ratio is over its limit
//
// The account server is the local devserver on the build's address (127.0.0.1:54321), which the
// launcher binary is configured for; the port must be free.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

const QString kBin = QStringLiteral(MIRELUNE_RUNTIME_DIR);
const QString kBenchBin = QStringLiteral(MIRELUNE_BENCH_BIN_DIR);
constexpr int kIdleMs = 2000;

struct Sample {
    double first_ms = -1;     // to the first painted frame
    double complete_ms = -1;  // to the first frame with every card's face drawn
    double peak_mib = -1;
};

// VmHWM of a live process, in MiB.
double peak_rss_mib(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

long long steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Sample run_once(const QString& program, const QString& home, bool bare) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("OSRS_CONTROL_TOKEN", "   ");  // the status poll sends nothing
    if (!env.contains("QT_QPA_PLATFORM")) env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const long long t0 = steady_ns();
    // The launcher through the window probe: the same start-up, reporting its paints.
    p.start(program, bare ? QStringList() : QStringList{QStringLiteral("--report-paint")});
    Sample s;
    QByteArray out;
    // The bare window has no cards: its first frame is complete.
    auto stamp = [&](const QByteArray& key) {
        const qsizetype at = out.indexOf(key);
        const qsizetype end = at < 0 ? -1 : out.indexOf('\n', at);
        if (end < 0) return -1.0;
        return (out.mid(at + key.size(), end - at - key.size()).toLongLong() - t0) / 1e6;
    };
    while (s.complete_ms < 0 && p.waitForReadyRead(10000)) {
        out += p.readAllStandardOutput();
        s.first_ms = stamp("first-paint ");
        s.complete_ms = bare ? s.first_ms : stamp("complete-paint ");
    }
    const long long left = t0 + kIdleMs * 1000000LL - steady_ns();
    if (left > 0) QThread::msleep(static_cast<unsigned long>(left / 1000000));
    if (p.state() == QProcess::Running) s.peak_mib = peak_rss_mib(p.processId());
    p.kill();
    p.waitForFinished(5000);
    return s;
}

bool run_tool(const QString& program, const QStringList& args, const QString& home,
              const QByteArray& input = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.write(input);
    p.closeWriteChannel();
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    QTemporaryDir tmp;

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(kBin + "/mirelune_devserver",
                 {"--port", "54321", "--db", tmp.filePath("db.sqlite")});
    bool listening = false;
    while (!listening && server.waitForReadyRead(10000))
        listening = server.readAllStandardOutput().contains("listening on");
    if (!listening) {
        std::fprintf(stderr,
                     "bench_startup: devserver did not start (is 127.0.0.1:54321 taken?)\n");
        return 2;
    }
    const QString signed_home = tmp.filePath("signed");
    QDir().mkpath(signed_home);
    if (!run_tool(kBin + "/mirelune_auth_cli", {"login", "demo@mirelune.test"}, signed_home,
                  "demo-password\n")) {
        std::fprintf(stderr, "bench_startup: could not sign in to the devserver\n");
        return 2;
    }

    enum Kind { kBare, kCover, kSigned, kKinds };
    const char* names[kKinds] = {"bare Qt window (anchor)", "launcher, sign-in cover",
                                 "launcher, signed in"};
    constexpr double kNone = std::numeric_limits<double>::max();
    std::vector<Sample> best(kKinds, Sample{kNone, kNone, kNone});
    bool complete = true;
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < kKinds; ++i) {
            const int k = (i + r) % kKinds;  // rotate the order so no kind always runs first
            QString home = signed_home;
            if (k != kSigned) {
                home = tmp.filePath(QStringLiteral("fresh-%1-%2").arg(r).arg(k));
                QDir().mkpath(home);
            }
            const Sample s = run_once(
                k == kBare ? kBenchBin + "/bench_bare_window" : kBin + "/mirelune_window_probe",
                home, k == kBare);
            if (s.complete_ms < 0 || s.peak_mib < 0) {
                std::fprintf(stderr, "bench_startup: %s: no first frame or no RSS\n", names[k]);
                complete = false;
                continue;
            }
            best[k].first_ms = std::min(best[k].first_ms, s.first_ms);
            best[k].complete_ms = std::min(best[k].complete_ms, s.complete_ms);
            best[k].peak_mib = std::min(best[k].peak_mib, s.peak_mib);
        }
    }
    server.kill();
    server.waitForFinished(5000);
    if (!complete) return 2;

    std::printf(
        "start-up to the first painted frame and to the first frame with the cards drawn,\n"
        "and peak RSS %d s after start; best of %d interleaved runs (QPA %s)\n",
        kIdleMs / 1000, rounds,
        qEnvironmentVariable("QT_QPA_PLATFORM", "offscreen").toUtf8().constData());
    std::printf("  %-26s %9s %6s %12s %6s %9s %6s\n", "", "first ms", "ratio", "complete ms",
                "ratio", "peak MiB", "ratio");
    bool ok = true;
    const Sample& a = best[kBare];
    for (int k = 0; k < kKinds; ++k) {
        const Sample& s = best[k];
        const double rf = s.first_ms / a.first_ms, rc = s.complete_ms / a.first_ms;
        const double rm = s.peak_mib / a.peak_mib;
        std::printf("  %-26s %9.1f %6.2f %12.1f %6.2f %9.1f %6.2f\n", names[k], s.first_ms, rf,
                    s.complete_ms, rc, s.peak_mib, rm);
        ok = ok && rf <= 1.3 && rm <= 1.5;
    }
    std::printf("  limits: first frame 1.3x the bare window's, peak RSS 1.5x: %s\n",
                ok ? "met" : "NOT met");
    return ok ? 0 : 1;
}
