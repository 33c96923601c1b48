#pragma once
// Shared pieces of the launcher's window tests: recorded dialogs, a temporary home, the
// interpreter link, fixture scripts in the cache and a gamesim on a free port.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher_ship/dialogs.h"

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
    void info(QWidget*, const QString& t, const QString& x) override { calls.push_back({"info", t, x}); }
    void warning(QWidget*, const QString& t, const QString& x) override { calls.push_back({"warning", t, x}); }
    void error(QWidget*, const QString& t, const QString& x) override { calls.push_back({"error", t, x}); }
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
#define ASSERT_SOON(cond, ms) ASSERT_TRUE(wait_until([&] { return static_cast<bool>(cond); }, (ms))) << #cond
#define ASSERT_SOON_EQ(actual, expected, ms)                                   \
    do {                                                                        \
        wait_until([&] { return (actual) == (expected); }, (ms));               \
        ASSERT_EQ((actual), (expected));                                        \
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

// A gamesim on a free port, writing its token to `token_file`.
class Gamesim {
public:
    explicit Gamesim(const fs::path& token_file, QStringList extra = {}) {
        proc_.setProgram(QString::fromStdString(std::string(MIRELUNE_RUNTIME_DIR) + "/mirelune_gamesim"));
        QStringList args{"--port", "0", "--token-file", QString::fromStdString(token_file.string())};
        proc_.setArguments(args + extra);
        proc_.start();
        if (!proc_.waitForStarted(5000)) return;
        while (proc_.waitForReadyRead(5000) || proc_.canReadLine()) {
            if (!proc_.canReadLine()) continue;
            const QString line = QString::fromUtf8(proc_.readLine()).trimmed();
            const qsizetype colon = line.lastIndexOf(':');
            if (line.startsWith("gamesim listening") && colon > 0) {
                port = line.mid(colon + 1).toInt();
                break;
            }
        }
        QFile f(QString::fromStdString(token_file.string()));
        if (f.open(QIODevice::ReadOnly)) token = QString::fromUtf8(f.readAll()).trimmed();
    }
    ~Gamesim() {
        proc_.kill();
        proc_.waitForFinished(3000);
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    int port = 0;
    QString token;

private:
    QProcess proc_;
};

}  // namespace test_support
