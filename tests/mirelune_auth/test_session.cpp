// Session file, password sign-in, refresh, restore and logout against the devserver.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "auth_files.h"
#include "auth_fixture.h"
#include "mirelune_auth/secure_file.h"

using namespace mirelune_auth;
using auth_test::kDemoEmail;
using auth_test::kDemoPassword;
using auth_test::mode_of;
using auth_test::names_in;
using auth_test::write_file;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Each case pairs raw input with the expected id. Surrounding whitespace, including a no-break
// space and a tab, is trimmed. Letters are lowercased, non-ASCII ones like É included. After
// trimming, "tester" and "test" in any case map to the configured test account email. "testers" is
// not an alias and passes through, and input of only spaces becomes empty.
TEST(ResolveLoginId, TrimsLowercasesAndMapsAliases) {
    Context ctx;
    // The alias target is read from the context's config, so the test sets it here and gets the
    // same value whatever the default is.
    ctx.config.test_account_email = "qa@example.test";
    const std::pair<const char*, const char*> cases[] = {
        {"  Tester ", "qa@example.test"},
        {"TEST", "qa@example.test"},
        {"\u00a0test\t", "qa@example.test"},
        {"User@Example.COM", "user@example.com"},
        {"testers", "testers"},
        {"\u00c9lise@x.test", "\u00e9lise@x.test"},
        {"   ", ""},
    };
    // The input is streamed into the failure message so that a failing row can be told apart
    // inside the single loop.
    for (const auto& [in, out] : cases) EXPECT_EQ(resolve_login_id(in, ctx), out) << in;
}

// Only access_token, refresh_token, user.email and user.id reach the Session, and other user keys
// such as role are dropped. A null refresh token, or a user value that is not an object, gives
// empty strings instead of a failure.
TEST(SessionFromTokenResponse, TakesTheFourFieldsOnly) {
    EXPECT_EQ(_session_from_token_response(
                  json{{"access_token", "a"},
                       {"refresh_token", "r"},
                       {"user", {{"email", "e@x"}, {"id", "u1"}, {"role", "x"}}}}),
              (Session{"a", "r", "e@x", "u1"}));
    EXPECT_EQ(_session_from_token_response(json{{"access_token", "a"}, {"refresh_token", nullptr}}),
              (Session{"a", "", "", ""}));
    EXPECT_EQ(_session_from_token_response(json{{"access_token", "a"}, {"user", "not an object"}}),
              (Session{"a", "", "", ""}));
}

// No server is started by this fixture. The URL only fills the context, and each test works on a
// fresh temporary settings folder.
class SessionFileTest : public ::testing::Test {
  protected:
    mirelune_test::TempDir tmp;
    Context ctx = auth_test::context_for("http://127.0.0.1:9", tmp.path());
};

TEST_F(SessionFileTest, LayoutIsExactAndFileIsOwnerOnly) {
    // With a zero umask, a save that relied on the process mask would create a world-readable
    // file, so the 0600 check below shows that the mode is set explicitly. The old mask is put
    // back right after the save.
    const mode_t old = ::umask(0);  // the file must not depend on a friendly umask
    const std::string err =
        save_session(Session{"acc", "ref", "j\u00f6rg@\u00e9xample.test", "id-1"}, ctx);
    ::umask(old);
    ASSERT_EQ(err, "");
    EXPECT_EQ(mirelune_test::read_file(session_path(ctx)),
              "{\n  \"access_token\": \"acc\",\n  \"refresh_token\": \"ref\",\n"
              "  \"email\": \"j\\u00f6rg@\\u00e9xample.test\",\n  \"user_id\": \"id-1\"\n}");
    // 0600 is read and write for the owner and nothing for group or others.
    EXPECT_EQ(mode_of(session_path(ctx)), 0600u);
    EXPECT_EQ(names_in(session_path(ctx).parent_path()),
              std::vector<std::string>{"session.json"});  // no temp file left
    EXPECT_EQ(load_session(ctx), (Session{"acc", "ref", "j\u00f6rg@\u00e9xample.test", "id-1"}));
}

// The file starts at mode 0777. The save must leave it at 0600, so a replaced file does not keep
// the old file's permissions.
TEST_F(SessionFileTest, ReplacingAWorldReadableFileLeavesItOwnerOnly) {
    write_file(session_path(ctx), "{\"access_token\": \"old\"}");
    fs::permissions(session_path(ctx), fs::perms::all);
    ASSERT_EQ(save_session(Session{"new", "", "", ""}, ctx), "");
    EXPECT_EQ(mode_of(session_path(ctx)), 0600u);
    EXPECT_EQ(load_session(ctx)->access_token, "new");
}

// Each case writes bytes that load_session must turn into no session without rewriting them:
// malformed or non-object JSON, a missing, null, empty, numeric or array access token, invalid
// UTF-8 and truncated text. The two deep cases nest a million and two hundred thousand brackets,
// so nesting depth alone must not bring the load down.
TEST_F(SessionFileTest, UnusableFilesGiveNoSession) {
    const std::pair<const char*, std::string> cases[] = {
        {"not json", "access_token=abc"},
        {"empty", ""},
        {"array", "[{\"access_token\": \"a\"}]"},
        {"text", "\"a\""},
        {"empty token", "{\"access_token\": \"\", \"refresh_token\": \"r\"}"},
        {"null token", "{\"access_token\": null}"},
        {"no token", "{\"refresh_token\": \"r\"}"},
        {"invalid utf-8", "{\"access_token\": \"a\xff\"}"},
        {"cut short", "{\"access_token\": \"a\""},
        {"number token", "{\"access_token\": 42}"},
        {"array token", "{\"access_token\": [\"a\"]}"},
        {"deep token",
         "{\"access_token\": " + std::string(1000000, '[') + std::string(1000000, ']') + "}"},
        {"deep file", std::string(200000, '[') + std::string(200000, ']')},
    };
    for (const auto& [name, bytes] : cases) {
        write_file(session_path(ctx), bytes);
        EXPECT_FALSE(load_session(ctx).has_value()) << name;
        // Comparing the bytes after the load shows that a bad file is neither deleted nor
        // repaired.
        EXPECT_EQ(mirelune_test::read_file(session_path(ctx)), bytes)
            << name << ": the file is left alone";
    }
    fs::remove(session_path(ctx));
    // A directory at the session path must also give no session instead of an error.
    fs::create_directories(session_path(ctx));  // a folder where the file should be
    EXPECT_FALSE(load_session(ctx).has_value());
}

// Unknown keys are ignored and key order does not matter. A null email loads as empty, and so does
// a missing refresh token.
TEST_F(SessionFileTest, ExtraKeysAndMissingFieldsLoad) {
    write_file(session_path(ctx),
               "{\"user_id\": \"u\", \"access_token\": \"a\", \"extra\": [1], \"email\": null}");
    EXPECT_EQ(load_session(ctx), (Session{"a", "", "", "u"}));
}

// clear_session is called in three states. With nothing present it must not fail. With a saved
// file it removes the file. With a directory at the path it leaves the directory in place.
TEST_F(SessionFileTest, ClearSessionDeletesOnlyAFile) {
    clear_session(ctx);  // nothing there: no error
    ASSERT_EQ(save_session(Session{"a", "r", "", ""}, ctx), "");
    clear_session(ctx);
    EXPECT_FALSE(fs::exists(session_path(ctx)));
    fs::create_directories(session_path(ctx));
    clear_session(ctx);
    EXPECT_TRUE(fs::is_directory(session_path(ctx)));
}

// The id of a process that has exited and been reaped.
static pid_t gone_pid() {
    // The child exits at once. waitpid reaps it, so the returned pid belongs to no live process
    // when the caller uses it.
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

// Four files sit beside the session file before a save. old_temp has this process's pid and an
// hour-old time, fresh_temp has this pid and the current time, killed_temp has the pid of a reaped
// process, and not_ours lacks the session prefix. The save is expected to delete the first and
// third and keep the others.
TEST_F(SessionFileTest, LeftoverTemporaryFilesAreRemoved) {
    const fs::path dir = session_path(ctx).parent_path();
    fs::create_directories(dir);
    const std::string live = std::to_string(getpid()), dead = std::to_string(gone_pid());
    const fs::path old_temp = dir / (".session.json." + live + ".123456789.0.tmp");
    const fs::path fresh_temp =
        dir / (".session.json." + live + ".123456790.0.tmp");  // a save still under way
    const fs::path killed_temp =
        dir / (".session.json." + dead + ".123456791.0.tmp");  // its writer is gone
    const fs::path not_ours = dir / ".other.json.1.2.0.tmp";
    for (const auto& p : {old_temp, fresh_temp, killed_temp, not_ours})
        write_file(p, "{\"access_token\": \"secret\"}");
    // Backdating makes old_temp count as abandoned even though its pid is alive, while fresh_temp
    // keeps its current time.
    fs::last_write_time(old_temp, fs::file_time_type::clock::now() - std::chrono::hours(1));
    ASSERT_EQ(save_session(Session{"a", "r", "", ""}, ctx), "");
    EXPECT_EQ(names_in(dir),
              (std::vector<std::string>{".other.json.1.2.0.tmp", fresh_temp.filename().string(),
                                        "session.json"}));
    // After the logout only session.json is gone. The in-progress temporary file and the unrelated
    // file both remain.
    clear_session(ctx);  // logout leaves a save still under way to its writer
    EXPECT_EQ(names_in(dir),
              (std::vector<std::string>{".other.json.1.2.0.tmp", fresh_temp.filename().string()}));
}

// A sign-in in another process, held between writing its file and renaming it, while this one
// logs out: its save still lands (the last writer wins) instead of losing its file.
TEST_F(SessionFileTest, LogoutLeavesAnotherProcessesSaveUnderWay) {
    // Two pipes coordinate the processes. The child writes a byte on written once its temporary
    // file exists, then blocks reading go until the parent lets it rename.
    const fs::path path = session_path(ctx);
    fs::create_directories(path.parent_path());
    int written[2], go[2];
    ASSERT_EQ(::pipe(written), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t writer = fork();
    // In the child, the callback returns true only if both the signal and the go byte got through.
    // The child's exit status then reports whether the atomic write succeeded.
    if (writer == 0) {
        std::mutex lock;
        const std::string err = detail::write_owner_only_atomically(
            path, session_file_text(Session{"other-process", "r", "", ""}), lock, [&] {
                char c = 1;
                const bool told = ::write(written[1], &c, 1) == 1 && ::read(go[0], &c, 1) == 1;
                return told;
            });
        _exit(err.empty() ? 0 : 1);
    }
    char c = 0;
    // The parent blocks until the child has written its temporary file, then checks that this file
    // is the only entry in the folder.
    ASSERT_EQ(::read(written[0], &c, 1), 1);
    ASSERT_EQ(names_in(path.parent_path()).size(), 1u);  // its temporary file, not yet renamed
    // The logout and the cache clear run while the child is paused before its rename, and they
    // must leave its temporary file alone.
    clear_session(ctx);
    clear_script_cache(ctx);
    // Writing to go releases the child so it renames; the byte's value does not matter.
    ASSERT_EQ(::write(go[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    // The parent closes all four pipe ends only after reaping the child.
    for (int fd : {written[0], written[1], go[0], go[1]}) ::close(fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process's save failed";
    // The rename landed: session.json is the only entry, and it holds the other process's token.
    EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"session.json"});
    const std::optional<Session> saved = load_session(ctx);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->access_token, "other-process");
}

// There are three failures, each of which must return non-empty text. First, a plain file sits
// where the settings folder should be. Second, a directory sits at the session path, which the
// rename cannot replace. Third, the folder is read-only.
TEST_F(SessionFileTest, FailedSaveReportsTheErrorText) {
    write_file(tmp.path() / "settings", "a file where the settings folder should be");
    EXPECT_NE(save_session(Session{"a", "", "", ""}, ctx), "");
    fs::remove(tmp.path() / "settings");
    fs::create_directories(session_path(ctx));  // rename over a folder fails
    EXPECT_NE(save_session(Session{"a", "", "", ""}, ctx), "");
    EXPECT_TRUE(fs::is_directory(session_path(ctx)));
    // The listing holds only the session directory, so the failed save removed its temporary file.
    EXPECT_EQ(names_in(tmp.path() / "settings"), std::vector<std::string>{"session.json"});
    // A folder that refuses new files: the text names the session file, not a temporary one.
    fs::remove(session_path(ctx));
    // Owner read and execute without write means no new file can be created in the folder.
    fs::permissions(tmp.path() / "settings", fs::perms::owner_read | fs::perms::owner_exec);
    const std::string err = save_session(Session{"a", "", "", ""}, ctx);
    // Write permission is restored before any assertion, so the temporary folder can still be
    // removed if an expectation fails.
    fs::permissions(tmp.path() / "settings", fs::perms::owner_all);
    // Root ignores directory permissions and its save may succeed, so the message checks run only
    // for other users.
    if (::geteuid() != 0) {
        // The error must name the session path in single quotes and must never mention a .tmp
        // name.
        EXPECT_NE(err.find("'" + session_path(ctx).string() + "'"), std::string::npos) << err;
        EXPECT_EQ(err.find(".tmp"), std::string::npos) << err;
    }
}

// The server, ctx, sign_in and requests_to used below come from auth_test::ServerTest.
class LoginTest : public auth_test::ServerTest {};

TEST_F(LoginTest, PasswordSignInSavesTheRecord) {
    // The email is padded and mixed-case, and it must be resolved to kDemoEmail before it is sent.
    const LoginResult r = login("  Demo@Mirelune.TEST ", kDemoPassword, ctx);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.error, "");
    ASSERT_TRUE(r.session);
    EXPECT_EQ(r.session->email, kDemoEmail);
    EXPECT_FALSE(r.session->access_token.empty());
    EXPECT_FALSE(r.session->refresh_token.empty());
    EXPECT_EQ(r.session->user_id.size(), 36u);
    // The returned session equals what load_session reads back, so login wrote the file.
    EXPECT_EQ(load_session(ctx), r.session);
    // Exactly one token request is sent, and it is authorized with the anon key.
    const auto sent = requests_to("/auth/v1/token");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["headers"]["Authorization"], "Bearer " + server.anon_key());
}

TEST_F(LoginTest, AliasesSignInAsTheTestAccount) {
    EXPECT_TRUE(login(" Tester ", kDemoPassword, ctx).ok);
    EXPECT_TRUE(login("TEST", kDemoPassword, ctx).ok);
}

// A password of spaces is sent untrimmed, so a user whose password is three spaces can sign in.
// The file that sign-in saves is removed so that the final check, that no failure wrote anything,
// holds.
TEST_F(LoginTest, FailuresGiveTheirTextAndWriteNothing) {
    server.add_user("spaces@mirelune.test", "   ");
    EXPECT_TRUE(login("spaces@mirelune.test", "   ", ctx).ok)
        << "a password of spaces is sent as typed";
    fs::remove(session_path(ctx));

    Context unconfigured = ctx;
    // An anon key of one space counts as unconfigured.
    unconfigured.config.supabase_anon_key = " ";
    // The fourth case pairs an empty email with the unconfigured context and expects the
    // configuration message, so the configuration check comes before the empty-field check. A
    // password with a leading space is sent as typed, and the server rejects it.
    struct Case {
        const Context* context;
        std::string email, password, error;
    } cases[] = {
        {&ctx, "", kDemoPassword, "Enter email and password."},
        {&ctx, "   ", kDemoPassword, "Enter email and password."},
        {&ctx, kDemoEmail, "", "Enter email and password."},
        {&unconfigured, "", kDemoPassword, "Account server is not configured."},
        {&ctx, kDemoEmail, "wrong", "Invalid login credentials"},
        {&ctx, kDemoEmail, " demo-password", "Invalid login credentials"},
        {&ctx, "nobody@mirelune.test", kDemoPassword, "Invalid login credentials"},
    };
    server.clear_requests();
    // Only the server's "Invalid login credentials" answer needs a request, so sent counts those
    // cases and the local refusals must add none.
    int sent = 0;
    for (const auto& c : cases) {
        const LoginResult r = login(c.email, c.password, *c.context);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error) << c.email << "/" << c.password;
        EXPECT_FALSE(r.session);
        if (c.error == "Invalid login credentials") ++sent;
    }
    EXPECT_EQ(requests_to("/auth/v1/token").size(), static_cast<size_t>(sent))
        << "nothing sent for local refusals";
    // None of the failing cases saved a session.
    EXPECT_FALSE(fs::exists(session_path(ctx)));
}

// Each fault answers the next token request once. A 200 without a usable token, a JSON array, or
// an empty 500 gives the generic message. A plain-text 500 body, or a JSON msg field even inside a
// 200, is shown as the error.
TEST_F(LoginTest, OddRepliesFailWithTheirText) {
    const std::pair<json, std::string> cases[] = {
        {json{{"status", 200}, {"body", "{\"token_type\":\"bearer\"}"}},
         "Could not reach the account server."},
        {json{{"status", 200}, {"body", "{\"access_token\":\"\",\"msg\":\"no token\"}"}},
         "no token"},
        {json{{"status", 200}, {"body", "[]"}}, "Could not reach the account server."},
        // The body of a 2xx that is not JSON is what should have been the tokens: never shown.
        {json{{"status", 200}, {"body", "Hello"}, {"content_type", "text/plain"}},
         "Could not reach the account server."},
        {json{{"status", 500}, {"body", "Bad gateway today"}, {"content_type", "text/plain"}},
         "Bad gateway today"},
        {json{{"status", 500}, {"body", ""}}, "Could not reach the account server."},
        {json{{"status", 429},
              {"body",
               "{\"code\":429,\"error_code\":\"over_request_rate_limit\",\"msg\":\"Request rate "
               "limit reached\"}"}},
         "Request rate limit reached"},
    };
    for (const auto& [fault, error] : cases) {
        json f = fault;
        f["path"] = "/auth/v1/token";
        f["times"] = 1;
        server.add_fault(f);
        const LoginResult r = login(kDemoEmail, kDemoPassword, ctx);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, error) << fault.dump();
    }
    // A dropped connection has no text of its own, so only a non-empty error is required.
    server.add_fault({{"path", "/auth/v1/token"}, {"drop", true}, {"times", 1}});
    const LoginResult dropped = login(kDemoEmail, kDemoPassword, ctx);
    EXPECT_FALSE(dropped.ok);
    EXPECT_FALSE(dropped.error.empty());
    EXPECT_FALSE(fs::exists(session_path(ctx)));
}

// A 200 reply with tokens but no user object still signs in, with an empty email and user id.
TEST_F(LoginTest, ReplyWithoutUserGivesEmptyIdentity) {
    server.add_fault({{"path", "/auth/v1/token"},
                      {"status", 200},
                      {"body", "{\"access_token\":\"t\",\"refresh_token\":\"r\"}"},
                      {"times", 1}});
    const LoginResult r = login(kDemoEmail, kDemoPassword, ctx);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(*r.session, (Session{"t", "r", "", ""}));
}

// A directory at the session path makes the save fail. login then reports failure with no session,
// even though the server accepted the password.
TEST_F(LoginTest, UnwritableSessionFileFailsTheSignIn) {
    fs::create_directories(session_path(ctx));  // a folder where the file should go
    const LoginResult r = login(kDemoEmail, kDemoPassword, ctx);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    EXPECT_FALSE(r.session);
}

// The file is rewritten with an extra key before loading, so the check below can show that the
// refresh's save drops it.
TEST_F(LoginTest, RefreshRotatesAndReplacesTheFile) {
    const Session first = sign_in();
    write_file(session_path(ctx), json{{"access_token", first.access_token},
                                       {"refresh_token", first.refresh_token},
                                       {"email", first.email},
                                       {"user_id", first.user_id},
                                       {"extra", 1}}
                                      .dump());
    const auto loaded = load_session(ctx);
    ASSERT_TRUE(loaded);
    const RefreshResult r = refresh(*loaded, ctx);
    ASSERT_TRUE(r.ok);
    // The server rotates the refresh token on each use.
    EXPECT_NE(r.session->refresh_token, first.refresh_token);
    EXPECT_EQ(r.session->email, kDemoEmail);
    EXPECT_EQ(load_session(ctx), r.session);
    const nlohmann::ordered_json saved =
        nlohmann::ordered_json::parse(mirelune_test::read_file(session_path(ctx)));
    EXPECT_FALSE(saved.contains("extra")) << "unknown keys are gone";
    // The four fields, then what the reply said of the token's end, for the next start.
    std::vector<std::string> keys;
    for (const auto& [key, value] : saved.items()) keys.push_back(key);
    // ordered_json keeps the file's key order, so this checks the order as written.
    EXPECT_EQ(keys, (std::vector<std::string>{"access_token", "refresh_token", "email", "user_id",
                                              "expires_at", "expires_in", "received_at"}));
    EXPECT_EQ(mode_of(session_path(ctx)), 0600u);

    // The new refresh token works; an old one presented later is the parent of the live one.
    const RefreshResult again = refresh(*r.session, ctx);
    ASSERT_TRUE(again.ok);
    const RefreshResult parent = refresh(*r.session, ctx);
    ASSERT_TRUE(parent.ok);
    EXPECT_EQ(parent.session->refresh_token, again.session->refresh_token);
}

// The locally refused refreshes, an empty refresh token and an empty URL, send no request. After
// them, a bogus token rejected by the server and a 200 with an empty object both fail. The saved
// file must stay byte for byte as it was.
TEST_F(LoginTest, RefreshFailuresChangeNothing) {
    const Session s = sign_in();
    const std::string before = mirelune_test::read_file(session_path(ctx));
    server.clear_requests();
    EXPECT_FALSE(refresh(Session{s.access_token, "", s.email, s.user_id}, ctx).ok);
    Context unconfigured = ctx;
    unconfigured.config.supabase_url = "";
    EXPECT_FALSE(refresh(s, unconfigured).ok);
    EXPECT_TRUE(requests_to("/auth/v1/token").empty());

    EXPECT_FALSE(refresh(Session{s.access_token, "bogus", "", ""}, ctx).ok);
    server.add_fault({{"path", "/auth/v1/token"}, {"status", 200}, {"body", "{}"}, {"times", 1}});
    const RefreshResult empty = refresh(s, ctx);
    EXPECT_FALSE(empty.ok);
    EXPECT_FALSE(empty.session);
    EXPECT_EQ(mirelune_test::read_file(session_path(ctx)), before);
}

// With no file, restore gives nothing. After a sign-in, restore refreshes, so its refresh token
// differs. A saved record without a refresh token comes back exactly as saved. With the server
// gone, the stored record comes back unchanged.
TEST_F(LoginTest, RestoreFallsBackToTheSavedRecord) {
    EXPECT_FALSE(restore(ctx).has_value());
    const Session s = sign_in();
    const auto restored = restore(ctx);
    ASSERT_TRUE(restored);
    EXPECT_NE(restored->refresh_token, s.refresh_token);

    const Session no_refresh{"saved-access", "", "a@b", "u"};
    ASSERT_EQ(save_session(no_refresh, ctx), "");
    EXPECT_EQ(restore(ctx), no_refresh);

    ASSERT_EQ(save_session(*restored, ctx), "");
    server.kill();  // unreachable: still signed in with the stored tokens
    EXPECT_EQ(restore(ctx), restored);
}

TEST_F(LoginTest, LogoutSticksAgainstARefreshInFlight) {
    const Session s = sign_in();
    server.clear_requests();
    // The fault holds the refresh reply for 1.5 s, so the logout happens while the request is
    // pending.
    server.add_fault({{"path", "/auth/v1/token"}, {"delay_ms", 1500}, {"times", 1}});
    // result starts out ok, so the false checks below show that the refresh thread overwrote it.
    RefreshResult result{true, Session{}};
    std::thread refresher([&] { result = refresh(s, ctx); });
    // Wait until the server holds the refresh request, then log out.
    for (int i = 0; i < 200 && requests_to("/auth/v1/token").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop waits up to 200 × 10 ms = 2 s for the server to record the request, which must have
    // arrived before the logout.
    ASSERT_EQ(requests_to("/auth/v1/token").size(), 1u);
    // The logout comes while the refresh is in flight. Afterwards the refresh must report failure
    // and write neither the session file nor a temporary file.
    clear_session(ctx);
    refresher.join();
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.session);
    EXPECT_FALSE(fs::exists(session_path(ctx)));
    EXPECT_EQ(names_in(session_path(ctx).parent_path()), std::vector<std::string>{})
        << "no temporary file left behind";

    // A refresh that starts after the logout (e.g. from a new sign-in) saves as usual.
    const Session again = sign_in();
    EXPECT_TRUE(refresh(again, ctx).ok);
    EXPECT_TRUE(fs::exists(session_path(ctx)));
}

// The error of a dropped sign-in must contain neither the anon key, nor the password, nor an
// access token issued earlier.
TEST_F(LoginTest, TokensNeverAppearInErrorTexts) {
    const Session s = sign_in();
    server.add_fault({{"path", "/auth/v1/token"}, {"drop", true}, {"times", 1}});
    const LoginResult r = login(kDemoEmail, kDemoPassword, ctx);
    EXPECT_EQ(r.error.find(server.anon_key()), std::string::npos);
    EXPECT_EQ(r.error.find(kDemoPassword), std::string::npos);
    EXPECT_EQ(r.error.find(s.access_token), std::string::npos);
}

}  // namespace
