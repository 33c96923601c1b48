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
#include <QFontInfo>
#include <QProcess>
#include <QRawFont>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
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
// A face's own weight class (OS/2 usWeightClass, bytes 4-5); 0 when it has none.
int weight_class(const QRawFont& raw) {
    const QByteArray os2 = raw.fontTable("OS/2");
    if (os2.size() < 6) return 0;
    return (static_cast<unsigned char>(os2[4]) << 8) | static_cast<unsigned char>(os2[5]);
}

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
        {96, {1011, 699, 736, 496}},  {72, {1011, 699, 736, 496}},  {110, {1011, 699, 736, 496}},
        {120, {1100, 760, 800, 540}}, {144, {1320, 912, 960, 648}}, {192, {1760, 1216, 1280, 864}},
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

TEST(Startup, TheShippedFacesAnswerEveryWeight) {
    // Registered under their own family, the shipped files alone answer it: each weight asked
    // for gets the shipped face nearest to it, never an installed Sora face.
    const fs::path shipped = fs::path(MIRELUNE_RUNTIME_DIR);
    struct Face {
        QString style;
        int weight;
    };
    std::vector<Face> faces;
    for (const fs::path& f : sora_font_files(shipped, shipped / "none")) {
        const QRawFont raw(QString::fromStdU16String(f.u16string()), 16);
        ASSERT_TRUE(raw.isValid()) << f;
        faces.push_back({raw.styleName(), weight_class(raw)});
    }
    ASSERT_EQ(faces.size(), 2u) << "the build places Sora-SemiBold.ttf and Sora-Bold.ttf in "
                                << shipped;
    const QString family = _register_sora(shipped, shipped / "none");
    EXPECT_EQ(family, SHIPPED_UI_FAMILY);
    EXPECT_EQ(_register_sora(shipped, shipped / "none"), family)
        << "a second start-up finds them registered";
    for (const int weight : {400, 600, 700}) {
        SCOPED_TRACE(weight);
        const Face want =
            *std::min_element(faces.begin(), faces.end(), [&](const Face& a, const Face& b) {
                return std::abs(a.weight - weight) < std::abs(b.weight - weight);
            });
        QFont font(family);
        font.setPixelSize(15);
        font.setWeight(static_cast<QFont::Weight>(weight));
        const QFontInfo info(font);
        EXPECT_EQ(info.family(), family);
        EXPECT_EQ(info.styleName(), want.style);
        // A weight the files have is reported as theirs; below them, the request's is (Qt
        // does not report a heavier face's weight for it), so the drawn face itself tells.
        if (weight >= 600) {
            EXPECT_EQ(info.weight(), want.weight);
        }
        const QRawFont drawn = QRawFont::fromFont(font);
        ASSERT_TRUE(drawn.isValid());
        EXPECT_EQ(drawn.familyName(), family);
        EXPECT_EQ(drawn.styleName(), want.style);
        EXPECT_EQ(weight_class(drawn), want.weight);
    }
    // Asked as the launcher asks: bold is the Bold file, normal weight the nearest shipped face.
    EXPECT_EQ(QFontInfo(ui_chrome::make_font(family, 10, true)).weight(), QFont::Bold);
}

TEST(Startup, OnlyWellFormedFontsAreRenamed) {
    const QString to = QStringLiteral("Private Sora");
    QFile bold(QString::fromStdU16String(
        (fs::path(MIRELUNE_RUNTIME_DIR) / "fonts" / "Sora-Bold.ttf").u16string()));
    ASSERT_TRUE(bold.open(QIODevice::ReadOnly));
    const QByteArray data = bold.readAll();
    const std::optional<QByteArray> renamed =
        ui_chrome::renamed_font(data, QStringLiteral("Sora"), to);
    ASSERT_TRUE(renamed);
    const QRawFont raw(*renamed, 16);
    ASSERT_TRUE(raw.isValid());
    EXPECT_EQ(raw.familyName(), to);
    EXPECT_EQ(raw.styleName(), "Bold");
    EXPECT_EQ(raw.weight(), 700);
    const struct {
        const char* what;
        QByteArray bytes;
        const char* from;
    } refused[] = {
        {"empty", QByteArray(), "Sora"},
        {"text", QByteArray("not a font at all"), "Sora"},
        {"cut short", data.left(200), "Sora"},
        {"another family", data, "Inter"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ui_chrome::renamed_font(c.bytes, QString::fromLatin1(c.from), to));
    }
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
