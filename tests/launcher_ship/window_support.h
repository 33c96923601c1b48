#pragma once
// Shared pieces of the launcher's window tests: recorded dialogs, a temporary home, the
// interpreter link, fixture scripts in the cache and a gamesim on a free port.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher_ship/dialogs.h"
#include "launcher_ship/platform/child_process.h"

namespace test_support {

namespace fs = std::filesystem;

struct DialogCall {
    QString kind, title, text;
};

// Records every dialog; yes_no answers `answer_yes`.
class RecordingDialogs : public launcher_ship::Dialogs {
  public:
    std::vector<DialogCall> calls;
    bool answer_yes = true;
    void info(QWidget*, const QString& t, const QString& x) override {
        calls.push_back({"info", t, x});
    }
    void warning(QWidget*, const QString& t, const QString& x) override {
        calls.push_back({"warning", t, x});
    }
    void error(QWidget*, const QString& t, const QString& x) override {
        calls.push_back({"error", t, x});
    }
    bool yes_no(QWidget*, const QString& t, const QString& x) override {
        calls.push_back({"yes_no", t, x});
        return answer_yes;
    }
};

// Processes events until `done` holds, at most `ms`; whether it held. Unlike QTRY_VERIFY, whose
// failure returns without GoogleTest noticing, the caller asserts on the result; `done` is
// evaluated once per pass, so it may consume what it checks.
template <typename F>
bool wait_until(F done, int ms) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        if (done()) return true;
        if (t.elapsed() > ms) return false;
        QTest::qWait(10);
    }
}

// Waits for a condition and fails the test (fatally) if it never holds.
#define ASSERT_SOON(cond, ms) \
    ASSERT_TRUE(wait_until([&] { return static_cast<bool>(cond); }, (ms))) << #cond
#define ASSERT_SOON_EQ(actual, expected, ms)                      \
    do {                                                          \
        wait_until([&] { return (actual) == (expected); }, (ms)); \
        ASSERT_EQ((actual), (expected));                          \
    } while (0)

inline fs::path fixture(const char* name) {
    return fs::path(MIRELUNE_SOURCE_DIR) / "tests" / "launcher_ship" / "fixtures" / name;
}

// /usr/bin/python3 under the portable interpreter's name, at root/runtime/python.exe.
inline void link_python(const fs::path& root) {
    fs::create_directories(root / "runtime");
    std::error_code ec;
    fs::remove(root / "runtime" / "python.exe", ec);
    fs::create_symlink("/usr/bin/python3", root / "runtime" / "python.exe");
}

// Copies a fixture into the cache's bots folder under a catalog file name.
inline void place_script(const fs::path& bots, const char* fixture_name, const char* as) {
    fs::create_directories(bots);
    fs::copy_file(fixture(fixture_name), bots / as, fs::copy_options::overwrite_existing);
}

// A gamesim on a free port, writing its token to `token_file`. Started through the launcher's
// own child calls (posix_spawn), not QProcess: Qt's vfork-style start shares this process's
// memory with the child, which ThreadSanitizer takes for a fork and then ends us at the next
// thread we start.
class Gamesim {
  public:
    explicit Gamesim(const fs::path& token_file, QStringList extra = {}) {
        launcher_ship::platform::ChildCommand cmd;
        cmd.program = fs::path(MIRELUNE_RUNTIME_DIR) / "mirelune_gamesim";
        cmd.args = {"--port", "0", "--token-file", token_file.string()};
        for (const QString& a : extra) cmd.args.push_back(a.toStdString());
        cmd.env = launcher_ship::platform::current_environment();
        std::string error;
        proc_ = launcher_ship::ChildProcess::start(cmd, error);
        if (!proc_) return;
        std::string out;
        char buf[256];
        while (out.find('\n') == std::string::npos) {
            const std::size_t n = proc_->read(buf, sizeof buf);
            if (n == 0) return;  // it ended without listening
            out.append(buf, n);
        }
        const QString line = QString::fromStdString(out.substr(0, out.find('\n'))).trimmed();
        const qsizetype colon = line.lastIndexOf(':');
        if (!line.startsWith("gamesim listening") || colon <= 0) return;
        port = line.mid(colon + 1).toInt();
        QFile f(QString::fromStdString(token_file.string()));
        if (f.open(QIODevice::ReadOnly)) token = QString::fromUtf8(f.readAll()).trimmed();
    }
    ~Gamesim() {
        if (!proc_) return;
        proc_->kill();
        proc_->wait();
    }
    Gamesim(const Gamesim&) = delete;
    Gamesim& operator=(const Gamesim&) = delete;
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    int port = 0;
    QString token;

  private:
    std::shared_ptr<launcher_ship::ChildProcess> proc_;
};

}  // namespace test_support
