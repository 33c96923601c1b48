// Screenshots of the window in fixed states, for comparing two builds pixel by pixel: the cover,
// the signed-in window with each kind of settings panel, the log with lines and the find bar,
// and the first Tab's focus ring. Run it once per build, at the scale to compare (QT_SCALE_FACTOR
// in its environment), and compare the folders.
//
//     window_shots <folder>
//     window_shots --compare <folder> <folder>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <filesystem>

#include "launcher_ship/account/account_flow.h"
#include "launcher_ship/launcher.h"
#include "window_environment.h"
#include "window_parts.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
}

bool shoot(QWidget* w, const QString& folder, const char* name) {
    settle(300);
    const QImage image = w->grab().toImage();
    const QString path = folder + "/" + QString::fromLatin1(name) + ".png";
    if (!image.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s %dx%d\n", qPrintable(path), image.width(), image.height());
    return true;
}

// Every PNG of `a` against the same name in `b`: 0 when all are there with the same pixels.
int compare(const QString& a, const QString& b) {
    int differ = 0;
    for (const auto& entry : fs::directory_iterator(a.toStdString())) {
        if (entry.path().extension() != ".png") continue;
        const QString name = QString::fromStdString(entry.path().filename().string());
        const QImage x = QImage(a + "/" + name).convertToFormat(QImage::Format_ARGB32);
        const QImage y = QImage(b + "/" + name).convertToFormat(QImage::Format_ARGB32);
        if (x.size() != y.size()) {
            std::printf("%s: %dx%d against %dx%d\n", qPrintable(name), x.width(), x.height(),
                        y.width(), y.height());
            ++differ;
            continue;
        }
        int pixels = 0;
        QRect box;
        for (int row = 0; row < x.height(); ++row)
            for (int col = 0; col < x.width(); ++col)
                if (x.pixel(col, row) != y.pixel(col, row)) {
                    ++pixels;
                    box |= QRect(col, row, 1, 1);
                }
        if (pixels) {
            std::printf("%s: %d pixels differ within %d,%d %dx%d\n", qPrintable(name), pixels,
                        box.x(), box.y(), box.width(), box.height());
            ++differ;
        } else {
            std::printf("%s: identical\n", qPrintable(name));
        }
    }
    return differ ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--compare")
        return compare(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_shots <folder> | --compare <folder> <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    fs::create_directories(folder.toStdString());
    QTemporaryDir tmp;
    const fs::path home = fs::path(tmp.path().toStdString()) / "home";
    const fs::path root = fs::path(tmp.path().toStdString()) / "app" / "scripts";
    fs::create_directories(home);
    fs::create_directories(root);
    const auto token = std::make_shared<TokenValue>(QStringLiteral("   "));
    bool ok = true;

    {
        launcher_ship::Launcher cover(window_environment(home / "cover", root, token));
        cover.show();
        cover.account().setup();
        ok &= shoot(&cover, folder, "cover");
    }

    launcher_ship::Launcher w(window_environment(home, root, token));
    w.show();
    w.activateWindow();
    if (!sign_in(w, mirelune_auth::Session{"access", "refresh", "demo@mirelune.test", "u1"})) {
        std::fprintf(stderr, "the sign-in did not end\n");
        return 1;
    }
    w.account().finish_sync(w.account().session(), true, {});
    settle(1500);  // the status poll finds no service: "Offline"
    // As a choice in the dropdown's menu makes it.
    const auto choose = [&](const char* label) {
        script_choice(&w)->set(QString::fromUtf8(label));
        script_box(&w)->on_change();
    };
    choose("Agility");
    ok &= shoot(&w, folder, "agility");
    choose("Cooking");
    ok &= shoot(&w, folder, "cooking");
    choose("Motherlode Mine");
    ok &= shoot(&w, folder, "motherlode");

    QStringList lines;
    for (int i = 1; i <= 40; ++i)
        lines << QStringLiteral("line %1 of the log, with some words\n").arg(i);
    w._append_batch(lines);
    ok &= shoot(&w, folder, "log");

    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("line 3"));
    ok &= shoot(&w, folder, "find");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);

    w.activateWindow();
    log_edit(&w)->clearFocus();
    w.setFocus();
    QTest::keyClick(&w, Qt::Key_Tab);
    ok &= shoot(&w, folder, "first_tab");
    return ok ? 0 : 1;
}
