// Start-up rules: the window size for a DPI, the application root, the logo path, the font
// files, the window the constructor builds, and the exit status of the real executable.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "launcher_ship/environment.h"
#include "launcher_ship/launcher.h"
#include "launcher_ship/runner/run_controller.h"
#include "launcher_ship/startup.h"
#include "ui_chrome/fonts.h"

using namespace launcher_ship;
namespace fs = std::filesystem;

namespace {
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}
}  // namespace

TEST(Startup, WindowSizeTable) {
    struct Row {
        int dpi;
        WindowSize want;
    } rows[] = {
        {96, {1011, 699, 736, 496}},   {72, {1011, 699, 736, 496}},
        {110, {1011, 699, 736, 496}},  {120, {1100, 760, 800, 540}},
        {144, {1320, 912, 960, 648}},  {192, {1760, 1216, 1280, 864}},
    };
    for (const Row& r : rows) EXPECT_EQ(window_size_for_dpi(r.dpi), r.want) << r.dpi;
}

TEST(Startup, AppRootFollowsScriptsFolder) {
    QTemporaryDir tmp;
    const fs::path dir = fs::path(tmp.path().toStdString());
    const fs::path exe = dir / "app" / "mireluneBOT.exe";
    touch(exe);
    EXPECT_EQ(_app_root(exe), fs::canonical(dir / "app"));
    EXPECT_EQ(logo_path_for(_resource_dir(exe), _app_root(exe)), dir / "app" / "logo.png");

    fs::create_directories(dir / "app" / "scripts");
    const fs::path root = _app_root(exe);
    EXPECT_EQ(root, fs::canonical(dir / "app") / "scripts");
    // With no shipped logo the fallback moves into the scripts folder, existing or not.
    EXPECT_EQ(logo_path_for(_resource_dir(exe), root), root / "logo.png");
    touch(dir / "app" / "logo.png");
    EXPECT_EQ(logo_path_for(_resource_dir(exe), root), dir / "app" / "logo.png");

#ifndef _WIN32  // mingw's std::filesystem cannot make links
    // Links are resolved: an executable reached through a link has the link target's root.
    fs::create_symlink(dir / "app", dir / "link");
    EXPECT_EQ(_app_root(dir / "link" / "mireluneBOT.exe"), root);
#endif
}

TEST(Startup, FontFilesOfBothFoldersInOrder) {
    QTemporaryDir tmp;
    const fs::path res = fs::path(tmp.path().toStdString()) / "res";
    const fs::path root = fs::path(tmp.path().toStdString()) / "root";
    touch(res / "fonts" / "Sora-Bold.ttf");
    touch(res / "fonts" / "notes.txt");
    touch(res / "fonts" / "Other.ttf");
    touch(root / "fonts" / "SORA-SEMIBOLD.TTF");
    const auto files = sora_font_files(res, root);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].filename(), "Sora-Bold.ttf");
    EXPECT_EQ(files[1].filename(), "SORA-SEMIBOLD.TTF");
    EXPECT_TRUE(sora_font_files(res / "none", root / "none").empty());
    EXPECT_EQ(_register_sora(res, root), "Sora");
}

TEST(Startup, ModuleValuesOnThisSystem) {
    init_module();
    EXPECT_EQ(FONT_UI, "Sora");
#ifndef _WIN32
    EXPECT_EQ(FONT_MONO, "Consolas");
#endif
    EXPECT_EQ(API, "http://127.0.0.1:5055");
    EXPECT_EQ(ui_chrome::font_ui(), "Sora");
    EXPECT_EQ(LOGO_PATH, logo_path_for(RESOURCE_DIR, ROOT));
}

TEST(Startup, WindowAtNinetySixDpiWithoutBrandFiles) {
    // The test executable has no logo or fonts beside it: the window still comes up.
    init_module();
    Launcher w;
    EXPECT_EQ(w.windowTitle(), "MireluneBOT");
    EXPECT_EQ(w.size(), QSize(1011, 699));
    EXPECT_EQ(w.minimumSize(), QSize(736, 496));
    EXPECT_DOUBLE_EQ(ui_chrome::pixels_per_point(), 96.0 / 72.0);
    EXPECT_TRUE(w.windowIcon().availableSizes().isEmpty());
    EXPECT_EQ(w.palette().color(QPalette::Window), QColor("#07101e"));
    EXPECT_EQ(w.runner().state(), RunState::idle);
    EXPECT_EQ(w.runner().process(), nullptr);
    EXPECT_TRUE(w.runner().running_name().isEmpty());
    EXPECT_TRUE(w.listed_scripts().empty());
    w._ensure_main_ui();
    EXPECT_EQ(w.findChild<QLabel*>("logo"), nullptr);  // the header has no logo to show
}

// Windows 10 has no Cascadia Mono, and a family the system lacks must not turn the log into a
// proportional face: the log and the find field resolve to a fixed-pitch font here too.
TEST(Startup, LogFontIsFixedPitch) {
    init_module();
    const QStringList families = mono_families();
    ASSERT_GE(families.size(), 3);
    EXPECT_EQ(families[0], FONT_MONO);
#ifdef _WIN32
    EXPECT_EQ(families, (QStringList{"Cascadia Mono", "Consolas", "Courier New"}));
#else
    EXPECT_EQ(families, (QStringList{"Consolas", "Courier New", "monospace"}));
#endif
    QTemporaryDir tmp;
    LauncherEnvironment env = LauncherEnvironment::from_startup();
    env.account.settings_dir_override = fs::path(tmp.path().toStdString()) / "settings";
    env.root = fs::path(tmp.path().toStdString()) / "app";
    env.control_api = QStringLiteral("http://127.0.0.1:9");
    Launcher w(env);
    w._ensure_main_ui();
    const auto* log = w.findChild<QPlainTextEdit*>("log");
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->font().families(), families);
    bool any_fixed = false;
    for (const QString& family : QFontDatabase::families())
        any_fixed = any_fixed || QFontDatabase::isFixedPitch(family);
    if (!any_fixed)
        GTEST_SKIP() << "no fixed-pitch face to resolve to: Qt's offscreen platform on Windows "
                        "reads only Qt's own font folder, which holds none";
    const QFontInfo shown(log->font());
    EXPECT_TRUE(shown.fixedPitch()) << shown.family().toStdString();
    const QLineEdit* find = nullptr;
    for (const auto* field : w.findChildren<QLineEdit*>())
        if (field->placeholderText() == "Find in log") find = field;
    ASSERT_NE(find, nullptr);
    EXPECT_TRUE(QFontInfo(find->font()).fixedPitch())
        << QFontInfo(find->font()).family().toStdString();
}

TEST(Startup, BrandLoadedFromTheShippedLogo) {
    init_module();
    const fs::path saved = LOGO_PATH;
    LOGO_PATH = fs::path(MIRELUNE_RUNTIME_DIR) / "logo.png";
    ASSERT_TRUE(fs::is_regular_file(LOGO_PATH));
    Launcher w;
    EXPECT_EQ(w.windowIcon().availableSizes(), QList<QSize>{QSize(32, 32)});
    w._ensure_main_ui();
    const auto* logo = w.findChild<QLabel*>("logo");
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->pixmap().size(), QSize(48, 48));
    LOGO_PATH = saved;
}

TEST(Startup, ClosingTheWindowExitsWithStatusZero) {
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    env.insert("HOME", home.path());  // no saved session, no account traffic
    app.setProcessEnvironment(env);
    // The window probe is the launcher's own start-up, closing its window after 300 ms.
    app.start(MIRELUNE_RUNTIME_DIR "/mirelune_window_probe", {"--close-after", "300"});
    ASSERT_TRUE(app.waitForStarted(10000));
    ASSERT_TRUE(app.waitForFinished(20000)) << "the window did not close";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}
