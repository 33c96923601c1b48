// The choices file: what a hand-edited, broken or hostile settings.json reads as, what a rewrite
// keeps, and the coalescing writer.
#include <gtest/gtest.h>

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "launcher_ship/settings/choices_file.h"
#include "launcher_ship/settings/choices_store.h"
#include "mirelune_auth/paths.h"
#include "mirelune_auth/text.h"

using namespace launcher_ship;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using OptionMap = std::map<QString, std::map<QString, QString>>;

class ChoicesFile : public ::testing::Test {
  protected:
    QTemporaryDir tmp;
    fs::path dir = fs::path(tmp.path().toStdString());
    fs::path file = dir / "settings" / "settings.json";

    void write(const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    std::string read() const {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    json read_json() const { return json::parse(read()); }
};

std::string padded(std::size_t pad) {
    return R"({"script": "agility.py", "pad": ")" + std::string(pad, 'x') + "\"}";
}

}  // namespace

TEST_F(ChoicesFile, WhatAFileReadsAs) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string long_name =
        std::string(static_cast<std::size_t>(kMaxNameLength), 'a');  // + ".py" is one too many
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: no file
        std::optional<QString> script;
        OptionMap options;
        TimerChoice timer;
    } cases[] = {
        {"missing", std::nullopt, {}, {}, {}},
        {"empty", "", {}, {}, {}},
        {"garbage", "settings, please", {}, {}, {}},
        {"not an object", R"(["agility.py"])", {}, {}, {}},
        {"truncated",
         R"({"script": "agility.py", "options": {"agility.py": {"course": "se)",
         {},
         {},
         {}},
        {"invalid UTF-8", "{\"script\": \"agility\xff.py\"}", {}, {}, {}},
        {"deeply nested", R"({"script": "agility.py", "x": )" + deep + "}", {}, {}, {}},
        {"over the size bound", padded(kMaxChoicesFileBytes), {}, {}, {}},
        {"just under the size bound",
         padded(kMaxChoicesFileBytes - 40),
         QString("agility.py"),
         {},
         {}},
        {"everything",
         R"({"script": "gemstone_crab.py",
             "options": {"agility.py": {"course": "seers", "safety": "safety+"},
                         "gemstone_crab.py": {"safety": "safety++", "pot_style": "balanced"}},
             "timer": {"stop_after_minutes": 60, "spread_minutes": 5, "break_minutes": 15}})",
         QString("gemstone_crab.py"),
         {{"agility.py", {{"course", "seers"}}}, {"gemstone_crab.py", {{"pot_style", "balanced"}}}},
         {60, 5, 15}},  // the level: OneSafetyLevelForBothScripts
        // Each entry of the wrong type goes alone.
        {"bad script and timer",
         R"({"script": 5, "options": {"agility.py": {"course": "seers"}}, "timer": "soon"})",
         {},
         {{"agility.py", {{"course", "seers"}}}},
         {}},
        {"bad options",
         R"({"script": "agility.py", "options": ["seers"], "timer": {"stop_after_minutes": 30}})",
         QString("agility.py"),
         {},
         {30, 0, 0}},
        {"bad option entries",
         R"({"options": {"agility.py": "seers", "gemstone_crab.py": {"safety": 3, "pot_style": "balanced"}}})",
         {},
         {{"gemstone_crab.py", {{"pot_style", "balanced"}}}},
         {}},
        // Names that would reach outside the cache, or could not be a file's name.
        {"script ../x.py", R"({"script": "../x.py"})", {}, {}, {}},
        {"script ..", R"({"script": ".."})", {}, {}, {}},
        {"script a/b.py", R"({"script": "a/b.py"})", {}, {}, {}},
        {"script a\\b.py", R"({"script": "a\\b.py"})", {}, {}, {}},
        {"script C:x.py", R"({"script": "C:x.py"})", {}, {}, {}},
        {"script with a line feed", R"({"script": "x.py\n"})", {}, {}, {}},
        {"script ending in a dot", R"({"script": "x.py."})", {}, {}, {}},
        {"script too long", R"({"script": ")" + long_name + R"(.py"})", {}, {}, {}},
        {"longest script name",
         R"({"script": ")" + long_name.substr(3) + R"(.py"})",
         QString::fromStdString(long_name.substr(3) + ".py"),
         {},
         {}},
        {"hostile option names and values",
         R"({"options": {"../x.py": {"course": "seers"}, "/etc/x.py": {"course": "seers"},
                         "agility.py": {"course": "seers\u0000; rm", ")" +
             std::string(static_cast<std::size_t>(kMaxNameLength) + 1, 'k') +
             R"(": "v", "safety": ")" +
             std::string(static_cast<std::size_t>(kMaxValueLength) + 1, 'v') +
             R"(", "ok": "fine"}}})",
         {},
         {{"agility.py", {{"ok", "fine"}}}},
         {}},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        fs::remove(file, ec);
        if (c.text) write(*c.text);
        const Choices got = load_choices(file);
        EXPECT_EQ(got.script, c.script) << c.name;
        EXPECT_EQ(got.options, c.options) << c.name;
        EXPECT_EQ(got.timer, c.timer) << c.name;
    }
}

// Whether a file was there and could be used, and why not: the user is told.
TEST_F(ChoicesFile, WhyAFileCannotBeUsed) {
    using State = ChoicesRead::State;
    struct Case {
        std::optional<std::string> text;
        State state;
        std::string reason;
    } cases[] = {
        {std::nullopt, State::missing, ""},
        {R"({"script": "agility.py",})", State::unusable, "it is not valid JSON"},
        {"settings, please", State::unusable, "it is not valid JSON"},
        {std::string(100, '[') + std::string(100, ']'), State::unusable, "it is not valid JSON"},
        {R"(["agility.py"])", State::unusable, "it is not a JSON object"},
        {padded(kMaxChoicesFileBytes), State::unusable, "it is larger than 1 MB"},
        {R"({"script": 5, "options": []})", State::read, ""},  // each bad entry goes alone
        {"{}", State::read, ""},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        fs::remove(file, ec);
        if (c.text) write(*c.text);
        const ChoicesRead got = read_choices(file);
        EXPECT_EQ(got.state, c.state) << c.text.value_or("none");
        EXPECT_EQ(got.reason, c.reason) << c.text.value_or("none");
    }
    fs::remove(file);
    fs::create_directories(file);
    EXPECT_EQ(read_choices(file).reason, "it is not a file");
}

// One level serves both scripts: a file that kept one per script gives the one of the script
// remembered, else agility's, else the crab's; the file's own shared one wins over them all.
TEST_F(ChoicesFile, OneSafetyLevelForBothScripts) {
    const std::string both = R"("agility.py": {"course": "seers", "safety": "safety+"},
                                "gemstone_crab.py": {"safety": "safety++", "pot_style": "run-out"})";
    struct Case {
        std::string text;
        std::optional<QString> safety;
    } cases[] = {
        {R"({"script": "gemstone_crab.py", "options": {)" + both + "}}", QString("safety++")},
        {R"({"script": "agility.py", "options": {)" + both + "}}", QString("safety+")},
        {R"({"script": "cooking.py", "options": {)" + both + "}}", QString("safety+")},
        {R"({"options": {"gemstone_crab.py": {"safety": "safety++"}}})", QString("safety++")},
        {R"({"safety": "safety", "script": "gemstone_crab.py", "options": {)" + both + "}}",
         QString("safety")},
        {R"({"safety": 5, "script": "gemstone_crab.py", "options": {)" + both + "}}",
         QString("safety++")},
        {R"({"options": {"cooking.py": {"safety": "safety++"}}})", std::nullopt},
    };
    for (const Case& c : cases) {
        write(c.text);
        const Choices got = load_choices(file);
        EXPECT_EQ(got.safety, c.safety) << c.text;
        for (const char* script : {"agility.py", "gemstone_crab.py"})
            if (got.options.count(script)) {
                EXPECT_EQ(got.options.at(script).count("safety"), 0u) << c.text;
            }
    }
    // Rewritten once, the level is kept once; another script's own "safety" is its own.
    write(R"({"script": "gemstone_crab.py", "options": {)" + both +
          R"(, "cooking.py": {"safety": "x"}}})");
    ASSERT_EQ(save_choices(file, load_choices(file)), "");
    EXPECT_EQ(read_json(), json::parse(R"({"script": "gemstone_crab.py", "safety": "safety++",
        "options": {"agility.py": {"course": "seers"}, "gemstone_crab.py": {"pot_style": "run-out"},
                    "cooking.py": {"safety": "x"}},
        "timer": {"stop_after_minutes": 0, "spread_minutes": 0, "break_minutes": 0}})"))
        << read();
}

TEST_F(ChoicesFile, TimerValues) {
    struct Case {
        json value;
        int stop_or_break;  // what stop_after_minutes and break_minutes read as
        int spread;
    } cases[] = {
        {0, 0, 0},
        {5, 5, 5},
        {15, 15, 15},
        {30, 30, 0},
        {480, 480, 0},
        {7, 7, 0},
        {1, 1, 0},
        {1440, 1440, 0},
        {1441, 0, 0},
        {-5, 0, 0},
        {2.5, 0, 0},
        {60.0, 60, 0},
        {5.0, 5, 5},
        {"30", 0, 0},
        {true, 0, 0},
        {nullptr, 0, 0},
        {json::array({30}), 0, 0},
        {1e300, 0, 0},
        {18446744073709551615ULL, 0, 0},
    };
    for (const Case& c : cases) {
        write(json{{"timer",
                    {{"stop_after_minutes", c.value},
                     {"spread_minutes", c.value},
                     {"break_minutes", c.value}}}}
                  .dump());
        const TimerChoice t = load_choices(file).timer;
        EXPECT_EQ(t.stop_after_minutes, c.stop_or_break) << c.value.dump();
        EXPECT_EQ(t.break_minutes, c.stop_or_break) << c.value.dump();
        EXPECT_EQ(t.spread_minutes, c.spread) << c.value.dump();
    }
    // What is written is what a read would honour.
    Choices odd;
    odd.timer = {2000, 10, 45};
    ASSERT_EQ(save_choices(file, odd), "");
    EXPECT_EQ(read_json()["timer"],
              (json{{"stop_after_minutes", 0}, {"spread_minutes", 0}, {"break_minutes", 45}}));
}

TEST_F(ChoicesFile, ARewriteKeepsWhatItDoesNotKnow) {
    write(R"({"theme": "dark", "window": {"x": 5}, "script": "agility.py",
              "options": {"agility.py": {"course": "canifis", "safety": "safety", "marks": true},
                          "future.py": {"laps": [1, 2]}, "../x.py": {"course": "seers"}},
              "timer": {"stop_after_minutes": 30, "mode": "soft"}})");
    Choices c = load_choices(file);
    ASSERT_EQ(c.script, QString("agility.py"));
    ASSERT_EQ(c.safety, QString("safety")) << "the level agility kept serves both scripts";
    c.options["agility.py"]["course"] = "seers";
    c.safety = "safety+";
    c.options["gemstone_crab.py"]["pot_style"] = "run-out";
    c.timer.stop_after_minutes = 60;
    ASSERT_EQ(save_choices(file, c), "");
    const json expected = json::parse(
        R"({"theme": "dark", "window": {"x": 5}, "script": "agility.py", "safety": "safety+",
        "options": {"agility.py": {"course": "seers", "marks": true}, "future.py": {"laps": [1, 2]},
                    "gemstone_crab.py": {"pot_style": "run-out"}},
        "timer": {"stop_after_minutes": 60, "spread_minutes": 0, "break_minutes": 0, "mode": "soft"}})");
    EXPECT_EQ(read_json(), expected) << read();
    EXPECT_EQ(load_choices(file), c);
}

TEST_F(ChoicesFile, SavedOwnerOnlyAndErrorsReported) {
    write("{}");
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    Choices c;
    c.script = "cooking.py";
    ASSERT_EQ(save_choices(file, c), "");
    EXPECT_EQ(load_choices(file).script, QString("cooking.py"));
#ifndef _WIN32
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
    // No temporary file is left beside it.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
    EXPECT_EQ(entries, 1);

    std::ofstream(dir / "blocker") << "a file where the folder should be";
    EXPECT_NE(save_choices(dir / "blocker" / "settings.json", c), "");
}

TEST_F(ChoicesFile, BesideTheSessionFile) {
    mirelune_auth::Context ctx;
    ctx.settings_dir_override = dir / "settings";
    EXPECT_EQ(choices_path(ctx), mirelune_auth::session_path(ctx).parent_path() / "settings.json");
}

TEST_F(ChoicesFile, ABurstOfChangesWritesOnce) {
    ChoicesStore store(file);
    QSignalSpy written(&store, &ChoicesStore::written);
    for (const char* name : {"agility.py", "cooking.py", "herblore.py"})
        store.set_script(QString(name));
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(written.wait(5000));
    QTest::qWait(3 * ChoicesStore::kDelayMs);
    EXPECT_EQ(written.count(), 1);
    EXPECT_EQ(written.at(0).at(0).toString(), "");
    EXPECT_EQ(load_choices(file).script, QString("herblore.py"));
    EXPECT_FALSE(store.pending());

    // flush() writes at once, and the timer it replaces writes nothing more.
    store.set_script("blackjack.py");
    store.flush();
    EXPECT_EQ(written.count(), 2);
    EXPECT_EQ(load_choices(file).script, QString("blackjack.py"));
    QTest::qWait(2 * ChoicesStore::kDelayMs);
    EXPECT_EQ(written.count(), 2);
    store.flush();                     // nothing pending: no write
    store.set_script("blackjack.py");  // no change: nothing to write
    EXPECT_FALSE(store.pending());
    EXPECT_EQ(written.count(), 2);
}

TEST_F(ChoicesFile, AStoreGoingAwayWritesWhatIsPending) {
    {
        ChoicesStore store(file);
        store.set_script("woodcutting_maple.py");
        store.set_timer({30, 5, 0});
    }
    EXPECT_EQ(load_choices(file).script, QString("woodcutting_maple.py"));
    EXPECT_EQ(load_choices(file).timer, (TimerChoice{30, 5, 0}));
}

// A write that fails is said once, the choice is kept, and it is written once it can be: at the
// next change or when the retry comes, whichever is first.
TEST_F(ChoicesFile, AFailedWriteIsSaidOnceAndWrittenLater) {
    fs::create_directories(dir);
    std::ofstream(file.parent_path()) << "a file where the folder should be";
    ChoicesStore store(file, nullptr, 200);
    QSignalSpy notices(&store, &ChoicesStore::notice);
    QSignalSpy written(&store, &ChoicesStore::written);
    store.set_script("agility.py");
    store.flush();
    ASSERT_EQ(written.count(), 1);
    EXPECT_NE(written.at(0).at(0).toString(), "");
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.at(0).at(0).toString(),
              "Could not save your choices: " + QString::fromStdString(store.last_error()));
    store.set_options("agility.py", {{"course", "seers"}});
    store.flush();
    EXPECT_EQ(written.count(), 2);
    EXPECT_EQ(notices.count(), 1) << "said once";
    EXPECT_TRUE(store.pending());

    // The folder can be made: the retry writes both choices without another change.
    fs::remove(file.parent_path());
    ASSERT_TRUE(written.wait(5000));
    EXPECT_EQ(written.last().at(0).toString(), "");
    EXPECT_FALSE(store.pending());
    EXPECT_EQ(load_choices(file).script, QString("agility.py"));
    EXPECT_EQ(load_choices(file).options, (OptionMap{{"agility.py", {{"course", "seers"}}}}));
    EXPECT_EQ(notices.count(), 1);

    // A file made read-only stays as it is, and the next failure is said again.
    const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read;
    fs::permissions(file, read_only);
    const std::string before = read();
    store.set_script("cooking.py");
    store.flush();
    ASSERT_EQ(notices.count(), 2);
    EXPECT_TRUE(notices.last().at(0).toString().startsWith(
        "Could not save your choices: the file is read-only"))
        << notices.last().at(0).toString().toStdString();
    EXPECT_EQ(read(), before);
#ifndef _WIN32
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, read_only);
#else
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::none);
#endif
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    store.set_timer({15, 0, 0});  // the next change writes what is pending too
    store.flush();
    EXPECT_EQ(written.last().at(0).toString(), "");
    EXPECT_EQ(load_choices(file).script, QString("cooking.py"));
    EXPECT_EQ(load_choices(file).timer.stop_after_minutes, 15);
}

// Two launchers of one settings folder: each write changes only what its launcher changed.
TEST_F(ChoicesFile, TwoStoresOnOneFolderKeepEachOthersChanges) {
    write(
        R"({"theme": "dark", "script": "agility.py", "options": {"agility.py": {"course": "canifis"}}})");
    ChoicesStore first(file), second(file);
    first.set_options("agility.py", {{"course", "seers"}, {"safety", "safety+"}});
    first.flush();
    second.set_script("gemstone_crab.py");
    second.set_options("gemstone_crab.py", {{"pot_style", "run-out"}});
    second.flush();
    first.set_timer({30, 5, 0});
    first.flush();
    const Choices got = load_choices(file);
    EXPECT_EQ(got.script, QString("gemstone_crab.py"));
    EXPECT_EQ(got.options, (OptionMap{{"agility.py", {{"course", "seers"}}},
                                      {"gemstone_crab.py", {{"pot_style", "run-out"}}}}));
    EXPECT_EQ(got.safety, QString("safety+"));
    EXPECT_EQ(got.timer, (TimerChoice{30, 5, 0}));
    EXPECT_EQ(read_json()["theme"], "dark");
    // What one store knows is its own: the other's script does not come into it.
    EXPECT_EQ(first.choices().script, QString("agility.py"));
}

// Writers that run at once, each with its own store: none loses another's change.
TEST_F(ChoicesFile, WritersAtOnceLoseNothing) {
    constexpr int kWrites = 60;
    auto writer = [this](QString script) {
        return QThread::create([this, script] {
            ChoicesStore store(file);
            for (int i = 0; i < kWrites; ++i) {
                store.set_options(script, {{QStringLiteral("k%1").arg(i), QStringLiteral("v")}});
                store.flush();
            }
        });
    };
    std::unique_ptr<QThread> a(writer("a.py")), b(writer("b.py"));
    a->start();
    b->start();
    ASSERT_TRUE(a->wait(60000));
    ASSERT_TRUE(b->wait(60000));
    const Choices got = load_choices(file);
    for (const char* script : {"a.py", "b.py"})
        EXPECT_EQ(got.options.count(script) ? got.options.at(script).size() : 0u,
                  std::size_t(kWrites))
            << script;
}

#ifdef MIRELUNE_CHOICES_DRIVER
// Two launchers, each a process of its own, writing one settings folder at once.
TEST_F(ChoicesFile, LaunchersAtOnceLoseNothing) {
    constexpr int kWrites = 40;
    QProcess a, b;
    for (QProcess* p : {&a, &b})
        p->start(QStringLiteral(MIRELUNE_CHOICES_DRIVER),
                 {QString::fromStdString(file.string()), p == &a ? "a.py" : "b.py",
                  QString::number(kWrites)});
    for (QProcess* p : {&a, &b}) {
        ASSERT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }
    const Choices got = load_choices(file);
    for (const char* script : {"a.py", "b.py"})
        EXPECT_EQ(got.options.count(script) ? got.options.at(script).size() : 0u,
                  std::size_t(kWrites))
            << script;
}
#endif

// A file that cannot be read is kept as settings.json.bad, said once, and replaced by the next
// change; one that breaks while the launcher runs is kept too before it is replaced.
TEST_F(ChoicesFile, AnUnreadableFileIsKeptAsBad) {
    const std::string broken =
        R"({"script": "agility.py", "options": {"agility.py": {"course": "seers"},},})";
    write(broken);
    const fs::path bad = bad_choices_path(file);
    EXPECT_EQ(bad.filename(), "settings.json.bad");
    ChoicesStore store(file);
    QSignalSpy notices(&store, &ChoicesStore::notice);
    EXPECT_EQ(store.choices(), Choices{}) << "the defaults";
    ASSERT_TRUE(notices.wait(2000));
    EXPECT_EQ(notices.at(0).at(0).toString(),
              "Could not read your choices (it is not valid JSON); the defaults are used. The old "
              "file is kept as " +
                  QString::fromStdString(mirelune_auth::path_utf8(bad)));
    // Read and closed at once: Windows refuses to replace a file that is open.
    const auto contents = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(contents(bad), broken);
#ifndef _WIN32
    EXPECT_EQ(fs::status(bad).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
    store.set_script("cooking.py");
    store.flush();
    EXPECT_EQ(load_choices(file).script, QString("cooking.py"));
    EXPECT_EQ(notices.count(), 1);

    write("garbage written meanwhile");
    store.set_script("herblore.py");
    store.flush();
    ASSERT_EQ(notices.count(), 2);
    EXPECT_TRUE(notices.last().at(0).toString().startsWith(
        "Could not read your choices (it is not valid JSON)"));
    EXPECT_EQ(contents(bad), "garbage written meanwhile");
    EXPECT_EQ(load_choices(file).script, QString("herblore.py"));
}

TEST(OptionLabels, StoredValuesAndLabels) {
    for (const auto* table : {&AGILITY_COURSES, &GEMSTONE_SAFETY, &GEMSTONE_POT_STYLES})
        for (const OptionEntry& e : *table) {
            EXPECT_EQ(label_for_value(*table, e.value), e.label);
            EXPECT_EQ(value_for_label(*table, e.label), e.value);
        }
    EXPECT_EQ(label_for_value(AGILITY_COURSES, "seers"), QString("Seers' Village Rooftop"));
    EXPECT_EQ(label_for_value(GEMSTONE_SAFETY, "safety+"), QString("Safety+"));
    EXPECT_EQ(label_for_value(GEMSTONE_SAFETY, "Safety+"), std::nullopt);  // a label is no value
    EXPECT_EQ(label_for_value(AGILITY_COURSES, "ardougne"), std::nullopt);
    EXPECT_EQ(label_for_value(GEMSTONE_POT_STYLES, ""), std::nullopt);
    EXPECT_EQ(value_for_label(GEMSTONE_POT_STYLES, "balanced"), std::nullopt);
}
