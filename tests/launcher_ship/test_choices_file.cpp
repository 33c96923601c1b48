// The choices file: what a hand-edited, broken or hostile settings.json reads as, what a rewrite
// keeps, and the coalescing writer.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "launcher_ship/settings/choices_file.h"
#include "mirelune_auth/paths.h"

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
    const std::string long_name = std::string(static_cast<std::size_t>(kMaxNameLength), 'a');  // + ".py" is one too many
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
        {"truncated", R"({"script": "agility.py", "options": {"agility.py": {"course": "se)", {}, {}, {}},
        {"invalid UTF-8", "{\"script\": \"agility\xff.py\"}", {}, {}, {}},
        {"deeply nested", R"({"script": "agility.py", "x": )" + deep + "}", {}, {}, {}},
        {"over the size bound", padded(kMaxChoicesFileBytes), {}, {}, {}},
        {"just under the size bound", padded(kMaxChoicesFileBytes - 40), QString("agility.py"), {}, {}},
        {"everything",
         R"({"script": "gemstone_crab.py",
             "options": {"agility.py": {"course": "seers", "safety": "safety+"},
                         "gemstone_crab.py": {"safety": "safety++", "pot_style": "balanced"}},
             "timer": {"stop_after_minutes": 60, "spread_minutes": 5, "break_minutes": 15}})",
         QString("gemstone_crab.py"),
         {{"agility.py", {{"course", "seers"}, {"safety", "safety+"}}},
          {"gemstone_crab.py", {{"safety", "safety++"}, {"pot_style", "balanced"}}}},
         {60, 5, 15}},
        // Each entry of the wrong type goes alone.
        {"bad script and timer",
         R"({"script": 5, "options": {"agility.py": {"course": "seers"}}, "timer": "soon"})",
         {}, {{"agility.py", {{"course", "seers"}}}}, {}},
        {"bad options",
         R"({"script": "agility.py", "options": ["seers"], "timer": {"stop_after_minutes": 30}})",
         QString("agility.py"), {}, {30, 0, 0}},
        {"bad option entries",
         R"({"options": {"agility.py": "seers", "gemstone_crab.py": {"safety": 3, "pot_style": "balanced"}}})",
         {}, {{"gemstone_crab.py", {{"pot_style", "balanced"}}}}, {}},
        // Names that would reach outside the cache, or could not be a file's name.
        {"script ../x.py", R"({"script": "../x.py"})", {}, {}, {}},
        {"script ..", R"({"script": ".."})", {}, {}, {}},
        {"script a/b.py", R"({"script": "a/b.py"})", {}, {}, {}},
        {"script a\\b.py", R"({"script": "a\\b.py"})", {}, {}, {}},
        {"script C:x.py", R"({"script": "C:x.py"})", {}, {}, {}},
        {"script with a line feed", R"({"script": "x.py\n"})", {}, {}, {}},
        {"script ending in a dot", R"({"script": "x.py."})", {}, {}, {}},
        {"script too long", R"({"script": ")" + long_name + R"(.py"})", {}, {}, {}},
        {"longest script name", R"({"script": ")" + long_name.substr(3) + R"(.py"})",
         QString::fromStdString(long_name.substr(3) + ".py"), {}, {}},
        {"hostile option names and values",
         R"({"options": {"../x.py": {"course": "seers"}, "/etc/x.py": {"course": "seers"},
                         "agility.py": {"course": "seers\u0000; rm", ")" + std::string(static_cast<std::size_t>(kMaxNameLength) + 1, 'k') +
             R"(": "v", "safety": ")" + std::string(static_cast<std::size_t>(kMaxValueLength) + 1, 'v') + R"(", "ok": "fine"}}})",
         {}, {{"agility.py", {{"ok", "fine"}}}}, {}},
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

TEST_F(ChoicesFile, TimerValues) {
    struct Case {
        json value;
        int stop_or_break;  // what stop_after_minutes and break_minutes read as
        int spread;
    } cases[] = {
        {0, 0, 0},       {5, 5, 5},          {15, 15, 15},       {30, 30, 0},
        {480, 480, 0},   {7, 7, 0},          {1, 1, 0},          {1440, 1440, 0},
        {1441, 0, 0},    {-5, 0, 0},         {2.5, 0, 0},        {60.0, 60, 0},       {5.0, 5, 5},
        {"30", 0, 0},    {true, 0, 0},       {nullptr, 0, 0},    {json::array({30}), 0, 0},
        {1e300, 0, 0},   {18446744073709551615ULL, 0, 0},
    };
    for (const Case& c : cases) {
        write(json{{"timer", {{"stop_after_minutes", c.value}, {"spread_minutes", c.value}, {"break_minutes", c.value}}}}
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
    EXPECT_EQ(read_json()["timer"], (json{{"stop_after_minutes", 0}, {"spread_minutes", 0}, {"break_minutes", 45}}));
}

TEST_F(ChoicesFile, ARewriteKeepsWhatItDoesNotKnow) {
    write(R"({"theme": "dark", "window": {"x": 5}, "script": "agility.py",
              "options": {"agility.py": {"course": "canifis", "safety": "safety", "marks": true},
                          "future.py": {"laps": [1, 2]}, "../x.py": {"course": "seers"}},
              "timer": {"stop_after_minutes": 30, "mode": "soft"}})");
    Choices c = load_choices(file);
    ASSERT_EQ(c.script, QString("agility.py"));
    c.options["agility.py"]["course"] = "seers";
    c.options["agility.py"].erase("safety");
    c.options["gemstone_crab.py"]["safety"] = "safety+";
    c.timer.stop_after_minutes = 60;
    ASSERT_EQ(save_choices(file, c), "");
    const json expected = json::parse(R"({"theme": "dark", "window": {"x": 5}, "script": "agility.py",
        "options": {"agility.py": {"course": "seers", "marks": true}, "future.py": {"laps": [1, 2]},
                    "gemstone_crab.py": {"safety": "safety+"}},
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
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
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
    ChoicesWriter writer(file);
    QSignalSpy written(&writer, &ChoicesWriter::written);
    for (const char* name : {"agility.py", "cooking.py", "herblore.py"}) {
        Choices c;
        c.script = QString(name);
        writer.set(c);
    }
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(written.wait(5000));
    QTest::qWait(3 * ChoicesWriter::kDelayMs);
    EXPECT_EQ(written.count(), 1);
    EXPECT_EQ(written.at(0).at(0).toString(), "");
    EXPECT_EQ(load_choices(file).script, QString("herblore.py"));
    EXPECT_FALSE(writer.pending());

    // flush() writes at once, and the timer it replaces writes nothing more.
    Choices next;
    next.script = "blackjack.py";
    writer.set(next);
    writer.flush();
    EXPECT_EQ(written.count(), 2);
    EXPECT_EQ(load_choices(file).script, QString("blackjack.py"));
    QTest::qWait(2 * ChoicesWriter::kDelayMs);
    EXPECT_EQ(written.count(), 2);
    writer.flush();  // nothing pending: no write
    EXPECT_EQ(written.count(), 2);
}

TEST_F(ChoicesFile, AWriterGoingAwayWritesWhatIsPending) {
    {
        ChoicesWriter writer(file);
        Choices c;
        c.script = "woodcutting_maple.py";
        writer.set(c);
    }
    EXPECT_EQ(load_choices(file).script, QString("woodcutting_maple.py"));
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
