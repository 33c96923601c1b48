// The local account server as a client sees it: its own process on a free port, plain HTTP over
// loopback, replies read byte for byte (no automatic decompression).

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>
#include <nlohmann/json.hpp>

#include "devserver_process.h"

using mirelune_test::DevServerOptions;
using mirelune_test::DevServerProcess;
using nlohmann::json;

namespace {

// The account that SetUp creates and seeds with kRows; sign_in logs in with it and must return
// 200, so every fixture test starts from these credentials.
const std::string kEmail = "rows@mirelune.test";
const std::string kPassword = "rows-password";

// The rows of the test account, in insertion order: paths with a comma, quotes, a backslash,
// and a content beyond ASCII.
const std::vector<std::pair<std::string, std::string>> kRows = {
    {"bots/a.py", "print('a')"},
    {"bots/b, c.py", "b"},
    {"bots/say \"hi\".py", "q"},
    {"bots/back\\slash.py", "s"},
    {"tools/z.py", "h\xC3\xA9llo \xE2\x9C\x93"},  // "héllo ✓"
};
// SHA-256 of the UTF-8 bytes of "héllo ✓" (Python: hashlib.sha256("héllo ✓".encode()).hexdigest()).
const std::string kZDigest = "5657cdef8a85a584e0e961e6f8247cf5d3f8ed21496ed6fdbcfd43a761e94245";

// Inflates one gzip stream as the server sent it; any failure comes back as a bracketed marker
// string rather than an exception, so the calling assertion prints it.
std::string gunzip(const std::string& data) {
    z_stream z{};
    // Window bits 15 plus 16 tell zlib to expect a gzip header and trailer, not a raw zlib stream.
    if (inflateInit2(&z, 15 + 16) != Z_OK) return "<inflateInit2 failed>";
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[4096];
    int rc = Z_OK;
    // inflate returns Z_OK while more output may follow; the loop ends on Z_STREAM_END or on any
    // error code, for instance Z_BUF_ERROR when the input stops before the gzip trailer.
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        // Appends only what this pass produced: the 4096-byte buffer minus the room inflate left
        // unused.
        out.append(buf, sizeof buf - z.avail_out);
    }
    inflateEnd(&z);
    // A truncated or non-gzip body yields "<not gzip: code>", so a comparison against plain JSON
    // fails and shows the zlib code.
    return rc == Z_STREAM_END ? out : "<not gzip: " + std::to_string(rc) + ">";
}

// Every other option keeps its default; only the server's command-line arguments are set.
DevServerOptions with_args(std::vector<std::string> args) {
    DevServerOptions options;
    options.extra_args = std::move(args);
    return options;
}

// "a=b&c=d" with every value percent-encoded.
std::string query(const std::vector<std::pair<std::string, std::string>>& params) {
    // Keys and values are encoded one by one and duplicate keys stay, in the given order; two
    // "path" filters give two "path=" pairs. The client is told not to encode again
    // (set_url_encode(false)), so this string goes out as built.
    std::string q;
    for (const auto& [k, v] : params)
        q += (q.empty() ? "" : "&") + httplib::detail::encode_query_param(k) + "=" +
             httplib::detail::encode_query_param(v);
    return q;
}

// gtest constructs a fresh fixture per test, so each test gets its own server process with only
// the seeded account and rows. The options constructor lets a subclass pass server arguments
// (LogoutTest).
class DevServer : public ::testing::Test {
  protected:
    // The server process is started from these options when the member is constructed, before
    // SetUp seeds it.
    explicit DevServer(DevServerOptions options = {}) : server(std::move(options)) {}

    // Seeds the account and then its rows in kRows order; the id and insertion-order expectations
    // in the tests depend on this order.
    void SetUp() override {
        server.add_user(kEmail, kPassword);
        json rows = json::array();
        for (const auto& [path, content] : kRows)
            rows.push_back({{"path", path}, {"content", content}});
        server.add_scripts(kEmail, rows);
    }

    // A new client per request: URL encoding is off because queries arrive already encoded (some
    // error cases need malformed ones), and decompression is off so the gzip tests and the
    // Content-Length and byte-count checks see the bytes on the wire.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", server.port());
        c.set_read_timeout(10, 0);
        c.set_url_encode(false);
        c.set_decompress(false);  // the bytes as sent
        return c;
    }

    // The apikey header is always sent; without it the gateway answers 401 "No API key found in
    // request". Accept-Encoding identity keeps replies uncompressed unless a test replaces it. An
    // empty bearer sends no Authorization header.
    httplib::Headers headers(const std::string& bearer = "") const {
        httplib::Headers h = {{"apikey", server.anon_key()}, {"Accept-Encoding", "identity"}};
        if (!bearer.empty()) h.emplace("Authorization", "Bearer " + bearer);
        return h;
    }

    // Write methods send a "{}" JSON body; any method name other than the four listed goes out as
    // DELETE.
    httplib::Result rest(const std::string& method, const std::string& path_and_query,
                         const httplib::Headers& h) const {
        auto c = client();
        if (method == "GET") return c.Get(path_and_query, h);
        if (method == "POST") return c.Post(path_and_query, h, "{}", "application/json");
        if (method == "PATCH") return c.Patch(path_and_query, h, "{}", "application/json");
        if (method == "PUT") return c.Put(path_and_query, h, "{}", "application/json");
        return c.Delete(path_and_query, h);
    }

    // Token grants carry only the apikey header and no bearer; the grant type goes in the query
    // and the credentials in the JSON body.
    httplib::Result token(const std::string& grant, const json& body) const {
        return client().Post("/auth/v1/token?grant_type=" + grant, headers(), body.dump(),
                             "application/json");
    }

    // Each call opens a new session with its own access and refresh tokens; LogoutTest relies on
    // this to hold three at once. A failed sign-in is recorded without stopping the test, and the
    // body is parsed without exceptions.
    json sign_in() const {
        auto r = token("password", {{"email", kEmail}, {"password", kPassword}});
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : httplib::to_string(r.error()));
        return r ? json::parse(r->body, nullptr, false) : json();
    }

    // Counts as a token request, so it draws on the server's token bucket like a sign-in.
    httplib::Result refresh(const std::string& refresh_token) const {
        return token("refresh_token", {{"refresh_token", refresh_token}});
    }

    DevServerProcess server;
};

// A row without "path" shows as "<no path>", so a wrong shape fails the comparison with a readable
// value instead of throwing.
std::vector<std::string> paths_of(const json& rows) {
    std::vector<std::string> out;
    for (const json& r : rows) out.push_back(r.value("path", "<no path>"));
    return out;
}

// Each case sends select=path plus its own parameters and expects exactly these paths in this
// order. The demo account exists on a fresh server without add_user; its id shows that an owner
// filter cannot reach another account's rows.
TEST_F(DevServer, FiltersOrderLimitAndOffsetPickTheRows) {
    const std::string access = sign_in()["access_token"];
    // A second sign-in and so a second session; only the user id is taken from it.
    const std::string user_id = sign_in()["user"]["id"];
    const std::string demo_id = [&] {
        auto r =
            token("password", {{"email", "demo@mirelune.test"}, {"password", "demo-password"}});
        // Parsed without a status check: a failed demo sign-in throws here and the test ends.
        return json::parse(r->body)["user"]["id"].get<std::string>();
    }();
    // Short names for the five seeded paths, in insertion order.
    const std::string a = "bots/a.py", bc = "bots/b, c.py", hi = "bots/say \"hi\".py",
                      bs = "bots/back\\slash.py", z = "tools/z.py";
    // Worked orders: contents sort "b" < "héllo" < "print" < "q" < "s", so content.asc gives bc,
    // z, a, hi, bs; path.desc gives z, hi, bs, bc, a, and offset 1 with limit 2 keeps hi, bs; ids
    // grow with insertion, so id.desc limit 2 gives z, bs; offset 4 skips four rows and leaves z.
    // In "in" lists, double quotes protect commas and backslashes escape quotes and backslashes.
    struct Case {
        std::vector<std::pair<std::string, std::string>> params;  // besides select=path
        std::vector<std::string> paths;
    } cases[] = {
        {{}, {a, bc, hi, bs, z}},
        {{{"path", "eq.bots/a.py"}}, {a}},
        {{{"path", "eq.bots/b, c.py"}}, {bc}},  // eq takes the rest literally, commas included
        {{{"path", "eq.bots/say \"hi\".py"}}, {hi}},
        {{{"path", "neq.bots/a.py"}}, {bc, hi, bs, z}},
        {{{"path", "in.(bots/a.py,tools/z.py)"}}, {a, z}},
        {{{"path", "in.(\"bots/b, c.py\",\"bots/say \\\"hi\\\".py\")"}}, {bc, hi}},
        {{{"path", "in.(\"bots/back\\\\slash.py\",nothing)"}}, {bs}},
        {{{"path", "in.(\"tools/z.py\")"}}, {z}},
        {{{"path", "in.()"}}, {}},
        {{{"path", "not.in.(bots/a.py,tools/z.py)"}}, {bc, hi, bs}},
        {{{"path", "not.eq.bots/a.py"}}, {bc, hi, bs, z}},
        {{{"path", "like.bots/*"}}, {a, bc, hi, bs}},
        {{{"path", "ilike.BOTS/S*"}}, {hi}},
        {{{"path", "like.bots/*"}, {"path", "neq.bots/a.py"}},
         {bc, hi, bs}},  // filters combine with AND
        {{{"path", "is.not_null"}}, {a, bc, hi, bs, z}},
        {{{"path", "is.null"}}, {}},
        {{{"content", "eq.h\xC3\xA9llo \xE2\x9C\x93"}}, {z}},
        {{{"content_sha256", "eq." + kZDigest}}, {z}},
        {{{"owner", "eq." + user_id}}, {a, bc, hi, bs, z}},
        {{{"owner", "eq." + demo_id}}, {}},  // the other account's rows stay hidden
        {{{"id", "gte.0"}, {"order", "id.desc"}, {"limit", "2"}}, {z, bs}},
        // Byte order: "," < "a" < "s", so "b, c" < "back" < "say".
        {{{"order", "path.desc"}}, {z, hi, bs, bc, a}},
        {{{"order", "path"}}, {a, bc, bs, hi, z}},
        {{{"order", "content.asc,path.desc"}}, {bc, z, a, hi, bs}},
        {{{"order", "path.desc.nullslast"}, {"limit", "2"}, {"offset", "1"}}, {hi, bs}},
        {{{"limit", "0"}}, {}},
        {{{"offset", "4"}}, {z}},
        {{{"offset", "10"}}, {}},
    };
    // select=path always goes first, so every returned row should hold exactly one key, which the
    // last check of the loop asserts.
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> params = {{"select", "path"}};
        params.insert(params.end(), c.params.begin(), c.params.end());
        const std::string q = query(params);
        auto r = rest("GET", "/rest/v1/script_files?" + q, headers(access));
        ASSERT_TRUE(r) << q;
        ASSERT_EQ(r->status, 200) << q << " " << r->body;
        // Parsed without exceptions: a non-JSON body becomes a discarded value and fails the
        // is_array check with the body shown.
        const json rows = json::parse(r->body, nullptr, false);
        ASSERT_TRUE(rows.is_array()) << q << " " << r->body;
        EXPECT_EQ(paths_of(rows), c.paths) << q;
        for (const json& row : rows) EXPECT_EQ(row.size(), 1u) << q << " " << row;
    }
}

// The computed column appears when it is named, once under its own name and once under the alias
// given before the colon; "*" leaves it out.
TEST_F(DevServer, ComputedColumnIsTheContentsSha256) {
    const std::string access = sign_in()["access_token"];
    auto r = rest(
        "GET",
        "/rest/v1/script_files?" + query({{"select", "path,content_sha256,digest:content_sha256"},
                                          {"path", "eq.tools/z.py"}}),
        headers(access));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    // A byte-exact comparison: it pins the key order of the select list, compact serialisation and
    // the lowercase hex digest.
    EXPECT_EQ(r->body, "[{\"path\":\"tools/z.py\",\"content_sha256\":\"" + kZDigest +
                           "\",\"digest\":\"" + kZDigest + "\"}]");

    // "*" is the table's own columns, in their order; the computed one only when named.
    r = rest("GET", "/rest/v1/script_files?select=*&limit=1", headers(access));
    ASSERT_TRUE(r);
    // ordered_json keeps the keys in the order the reply sent them; plain json would sort them and
    // hide the column order.
    const nlohmann::ordered_json row = nlohmann::ordered_json::parse(r->body).at(0);
    std::vector<std::string> keys;
    for (const auto& [k, v] : row.items()) keys.push_back(k);
    // The table's own columns in table order; content_sha256 is absent because "*" leaves computed
    // columns out.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "owner", "path", "content", "created_at"}));
    EXPECT_TRUE(row["id"].is_number_integer());
    EXPECT_EQ(row["content"], "print('a')");
    // One row at offset 0 and "*" as the total, because no count was asked for.
    EXPECT_EQ(r->get_header_value("Content-Range"), "0-0/*");
}

// Every refused query must answer with PostgREST's error shape: exactly code, details, hint and
// message. The code must match exactly; the message only has to contain the expected text.
TEST_F(DevServer, QueriesItCannotHonourGetPostgrestsErrors) {
    const std::string access = sign_in()["access_token"];
    struct Case {
        // Paths go out byte for byte (the client does no encoding), so %22 reaches the server as
        // an encoded double quote and %7B, %7D as braces.
        std::string method, path;  // path and query, sent as written (already encoded)
        int status;
        std::string code, message;  // message: a part of it
    } cases[] = {
        {"GET", "/rest/v1/script_files?select=path,x", 400, "42703",
         "column script_files.x does not exist"},
        {"GET", "/rest/v1/script_files?select=path&nope=eq.1", 400, "42703",
         "column script_files.nope does not exist"},
        {"GET", "/rest/v1/script_files?order=nope.desc", 400, "42703",
         "column script_files.nope does not exist"},
        {"GET", "/rest/v1/script_files?old=1", 400, "PGRST100", "failed to parse filter (1)"},
        {"GET", "/rest/v1/script_files?path=xyz.1", 400, "PGRST100",
         "failed to parse filter (xyz.1)"},
        {"GET", "/rest/v1/script_files?path=eq", 400, "PGRST100", "failed to parse filter (eq)"},
        {"GET", "/rest/v1/script_files?path=in.(a", 400, "PGRST100",
         "failed to parse filter (in.(a)"},
        {"GET", "/rest/v1/script_files?path=in.a,b", 400, "PGRST100",
         "failed to parse filter (in.a,b)"},
        {"GET", "/rest/v1/script_files?path=in.(%22a%22b)", 400, "PGRST100",
         "failed to parse filter (in.(\"a\"b))"},
        {"GET", "/rest/v1/script_files?path=in.(a%22b)", 400, "PGRST100", "failed to parse filter"},
        {"GET", "/rest/v1/script_files?path=in.(a)x", 400, "PGRST100", "failed to parse filter"},
        {"GET", "/rest/v1/script_files?path=is.maybe", 400, "PGRST100",
         "failed to parse filter (is.maybe)"},
        {"GET", "/rest/v1/script_files?order=path.up", 400, "PGRST100",
         "failed to parse order (path.up)"},
        {"GET", "/rest/v1/script_files?select=pa%20th", 400, "PGRST100",
         "failed to parse select parameter"},
        {"GET", "/rest/v1/script_files?limit=abc", 400, "PGRST100",
         "failed to parse limit parameter (abc)"},
        {"GET", "/rest/v1/script_files?offset=-1", 400, "PGRST100",
         "failed to parse offset parameter (-1)"},
        {"GET", "/rest/v1/script_files?id=eq.abc", 400, "22P02",
         "invalid input syntax for type bigint: \"abc\""},
        {"GET", "/rest/v1/script_files?owner=eq.nope", 400, "22P02",
         "invalid input syntax for type uuid: \"nope\""},
        {"GET", "/rest/v1/script_files?path=fts.x", 400, "PGRST127", "Feature not implemented"},
        {"GET", "/rest/v1/script_files?path=eq(any).%7Ba%7D", 400, "PGRST127",
         "Feature not implemented"},
        {"GET", "/rest/v1/script_files?or=(path.eq.a)", 400, "PGRST127", "Feature not implemented"},
        {"GET", "/rest/v1/script_files?users.id=eq.1", 400, "PGRST108",
         "'users' is not an embedded resource in this request"},
        {"GET", "/rest/v1/script_files?select=path,users(*)", 400, "PGRST200",
         "Could not find a relationship between 'script_files' and 'users'"},
        {"GET", "/rest/v1/other", 404, "PGRST205",
         "Could not find the table 'public.other' in the schema cache"},
        {"POST", "/rest/v1/other", 404, "PGRST205",
         "Could not find the table 'public.other' in the schema cache"},
        {"POST", "/rest/v1/script_files", 403, "42501", "permission denied for table script_files"},
        {"PATCH", "/rest/v1/script_files?path=eq.bots/a.py", 403, "42501",
         "permission denied for table script_files"},
        {"PUT", "/rest/v1/script_files?path=eq.bots/a.py", 403, "42501",
         "permission denied for table script_files"},
        {"DELETE", "/rest/v1/script_files?path=eq.bots/a.py", 403, "42501",
         "permission denied for table script_files"},
    };
    // ASSERT on a missing reply ends the test, while status and body mismatches are recorded with
    // the method and path as label, so later cases still run.
    for (const Case& c : cases) {
        const std::string label = c.method + " " + c.path;
        auto r = rest(c.method, c.path, headers(access));
        ASSERT_TRUE(r) << label;
        EXPECT_EQ(r->status, c.status) << label << " " << r->body;
        const json body = json::parse(r->body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << label << " " << r->body;
        // Exactly four keys: an extra field in an error body fails here even when code and message
        // are right.
        EXPECT_EQ(body.size(), 4u) << label << " " << r->body;
        for (const char* key : {"code", "details", "hint", "message"})
            EXPECT_TRUE(body.contains(key)) << label << " " << key;
        EXPECT_EQ(body.value("code", ""), c.code) << label << " " << r->body;
        EXPECT_NE(body.value("message", "").find(c.message), std::string::npos)
            << label << " " << r->body;
    }
    // The exact bodies of the common ones.
    auto r = rest("GET", "/rest/v1/script_files?select=x", headers(access));
    // details and hint are JSON null, not absent and not empty strings.
    EXPECT_EQ(json::parse(r->body), (json{{"code", "42703"},
                                          {"details", nullptr},
                                          {"hint", nullptr},
                                          {"message", "column script_files.x does not exist"}}));
    // An unknown table answers 404 with PGRST205, even for a read.
    r = rest("GET", "/rest/v1/x", headers(access));
    EXPECT_EQ(json::parse(r->body),
              (json{{"code", "PGRST205"},
                    {"details", nullptr},
                    {"hint", nullptr},
                    {"message", "Could not find the table 'public.x' in the schema cache"}}));
    // Nothing was written by the refused methods.
    r = rest("GET", "/rest/v1/script_files?select=path", headers(access));
    // The table still holds every seeded row, so the refused POST, PATCH, PUT and DELETE wrote
    // nothing.
    EXPECT_EQ(json::parse(r->body).size(), kRows.size());
}

// Without a user's token, REST reads and writes get 401 with the same 42501 body; the anon key
// sent as bearer counts as no user.
TEST_F(DevServer, AnonymousReadIsRefused) {
    const json refused = {{"code", "42501"},
                          {"details", nullptr},
                          {"hint", nullptr},
                          {"message", "permission denied for table script_files"}};
    // headers("") omits the Authorization header, so both an anon bearer and no bearer at all are
    // checked.
    for (const std::string& bearer : {server.anon_key(), std::string()}) {
        // With and without a select, so the refusal does not depend on which columns were asked
        // for.
        for (const std::string path :
             {"/rest/v1/script_files?select=path,content", "/rest/v1/script_files"}) {
            auto r = rest("GET", path, headers(bearer));
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 401) << path << " bearer " << bearer;
            EXPECT_EQ(json::parse(r->body, nullptr, false), refused) << r->body;
        }
        // A write gets the same 401 and the same body as a read.
        auto r = rest("POST", "/rest/v1/script_files", headers(bearer));
        EXPECT_EQ(r->status, 401);
        EXPECT_EQ(json::parse(r->body, nullptr, false), refused) << r->body;
    }
    // The key itself is still the gateway's business.
    httplib::Headers no_key = {{"Authorization", "Bearer " + server.anon_key()}};
    // Without apikey the gateway answers first, with a body that holds only a message and none of
    // the PostgREST keys.
    auto r = rest("GET", "/rest/v1/script_files", no_key);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(json::parse(r->body), (json{{"message", "No API key found in request"}}));
}

// A reply is compressed only when Accept-Encoding accepts gzip with a q above zero. Success and
// error replies must both follow this, and either way Content-Length must match the bytes
// received.
TEST_F(DevServer, RepliesAreGzippedExactlyWhenAsked) {
    const std::string access = sign_in()["access_token"];
    const std::string path = "/rest/v1/script_files?select=path,content";
    // The uncompressed reply is the baseline that every decompressed body must equal byte for
    // byte.
    auto plain = rest("GET", path, headers(access));
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->status, 200);
    ASSERT_EQ(json::parse(plain->body).size(), kRows.size());
    // Matching ignores case, takes x-gzip and "*" as gzip, and treats q=0 as a refusal; br and
    // deflate alone, identity or no header mean no compression.
    struct Case {
        std::string accept_encoding;  // empty: no header
        bool gzip;
    } cases[] = {
        {"gzip", true},       {"br, gzip, deflate", true},
        {"GZIP;q=0.5", true}, {"*", true},
        {"x-gzip", true},     {"", false},
        {"identity", false},  {"br", false},
        {"deflate", false},   {"gzip;q=0", false},
    };
    for (const Case& c : cases) {
        // The select=x request gets a 400 error body, so error replies are compressed the same
        // way.
        for (const std::string& p : {path, std::string("/rest/v1/script_files?select=x")}) {
            // Headers are built by hand because headers() would add Accept-Encoding identity.
            httplib::Headers h = {{"apikey", server.anon_key()},
                                  {"Authorization", "Bearer " + access}};
            if (!c.accept_encoding.empty()) h.emplace("Accept-Encoding", c.accept_encoding);
            auto r = client().Get(p, h);
            ASSERT_TRUE(r) << c.accept_encoding;
            const std::string label = "Accept-Encoding: " + c.accept_encoding + " " + p;
            if (c.gzip) {
                EXPECT_EQ(r->get_header_value("Content-Encoding"), "gzip") << label;
                // A body that is not gzip turns into a marker string, which fails the json::accept
                // check.
                const std::string body = gunzip(r->body);
                EXPECT_TRUE(json::accept(body)) << label << " " << body;
                if (p == path) {
                    EXPECT_EQ(body, plain->body) << label;
                } else {
                    EXPECT_EQ(json::parse(body, nullptr, false).value("code", ""), "42703")
                        << label;
                }
            } else {
                EXPECT_FALSE(r->has_header("Content-Encoding"))
                    << label << " " << r->get_header_value("Content-Encoding");
                EXPECT_TRUE(json::accept(r->body)) << label << " " << r->body;
                if (p == path) {
                    EXPECT_EQ(r->body, plain->body) << label;
                }
            }
            // With decompression off this is the compressed length when gzipped, so the header
            // must describe the bytes actually sent.
            EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(r->body.size()))
                << label;
        }
    }
    // The auth service's replies too.
    auto r =
        client().Post("/auth/v1/token?grant_type=password",
                      {{"apikey", server.anon_key()}, {"Accept-Encoding", "gzip"}},
                      json{{"email", kEmail}, {"password", kPassword}}.dump(), "application/json");
    // The sign-in reply, from the auth side of the server, is compressed the same way as the REST
    // replies.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value("Content-Encoding"), "gzip");
    EXPECT_TRUE(json::parse(gunzip(r->body), nullptr, false).contains("access_token"));
}

// The user endpoint returns the same user object the sign-in returned; a token it cannot accept
// gets an auth-style error with a numeric code, an error_code and a msg.
TEST_F(DevServer, UserEndpointAnswersForTheTokensAccount) {
    const json session = sign_in();
    const std::string access = session["access_token"];
    auto r = client().Get("/auth/v1/user", headers(access));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(json::parse(r->body, nullptr, false), session["user"]);

    // A well-formed token signed by another server (another secret).
    DevServerProcess other_server;
    httplib::Client other("127.0.0.1", other_server.port());
    auto t = other.Post("/auth/v1/token?grant_type=password", {{"apikey", other_server.anon_key()}},
                        json{{"email", "demo@mirelune.test"}, {"password", "demo-password"}}.dump(),
                        "application/json");
    ASSERT_TRUE(t && t->status == 200);
    const std::string foreign = json::parse(t->body)["access_token"];

    // A missing header or a non-Bearer scheme gives 401; a bearer token that fails verification or
    // lacks a subject gives 403.
    struct Case {
        std::string authorization;  // the whole header; empty: none
        int status;
        std::string error_code, msg;  // msg: a part of it
    } cases[] = {
        {"", 401, "no_authorization", "This endpoint requires a valid Bearer token"},
        {"Basic abc", 401, "no_authorization", "This endpoint requires a valid Bearer token"},
        {"Bearer " + server.anon_key(), 403, "bad_jwt", "invalid claim: missing sub claim"},
        {"Bearer not.a.token", 403, "bad_jwt", "invalid JWT: unable to parse or verify signature"},
        {"Bearer " + access.substr(0, access.size() - 2) + "xx", 403, "bad_jwt",
         "invalid JWT: unable to parse or verify signature"},
        {"Bearer " + foreign, 403, "bad_jwt", "invalid JWT: unable to parse or verify signature"},
    };
    // Without apikey the gateway refuses before the token is looked at, even a valid one.
    auto keyless =
        client().Get("/auth/v1/user", httplib::Headers{{"Authorization", "Bearer " + access}});
    ASSERT_TRUE(keyless);
    EXPECT_EQ(keyless->status, 401) << "behind the gateway";
    EXPECT_EQ(json::parse(keyless->body, nullptr, false),
              (json{{"message", "No API key found in request"}}));
    // The numeric "code" in the body must equal the HTTP status.
    for (const Case& c : cases) {
        httplib::Headers h = {{"apikey", server.anon_key()}};
        if (!c.authorization.empty()) h.emplace("Authorization", c.authorization);
        auto u = client().Get("/auth/v1/user", h);
        ASSERT_TRUE(u);
        EXPECT_EQ(u->status, c.status) << c.authorization << " " << u->body;
        const json body = json::parse(u->body, nullptr, false);
        EXPECT_EQ(body.value("code", 0), c.status) << u->body;
        EXPECT_EQ(body.value("error_code", ""), c.error_code) << u->body;
        EXPECT_NE(body.value("msg", "").find(c.msg), std::string::npos)
            << c.authorization << " " << u->body;
    }
}

// A token lifetime of 0 means the access token is already expired when it is used: the auth
// endpoint answers 403 bad_jwt with the expiry reason appended, and REST answers 401 with
// PGRST303.
TEST_F(DevServer, ExpiredTokenIsRefusedByItsOwnServer) {
    // A separate server with its own options; the fixture's server plays no part here.
    DevServerProcess expiring(with_args({"--jwt-ttl", "0"}));
    expiring.add_user(kEmail, kPassword);
    httplib::Client c("127.0.0.1", expiring.port());
    auto t = c.Post("/auth/v1/token?grant_type=password", {{"apikey", expiring.anon_key()}},
                    json{{"email", kEmail}, {"password", kPassword}}.dump(), "application/json");
    ASSERT_TRUE(t && t->status == 200);
    const std::string access = json::parse(t->body)["access_token"];
    auto u = c.Get("/auth/v1/user",
                   {{"apikey", expiring.anon_key()}, {"Authorization", "Bearer " + access}});
    ASSERT_TRUE(u);
    EXPECT_EQ(json::parse(u->body), (json{{"code", 403},
                                          {"error_code", "bad_jwt"},
                                          {"msg",
                                           "invalid JWT: unable to parse or verify signature, "
                                           "token has invalid claims: token is expired"}}));
    auto rows = c.Get("/rest/v1/script_files",
                      {{"apikey", expiring.anon_key()}, {"Authorization", "Bearer " + access}});
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->status, 401);
    EXPECT_EQ(json::parse(rows->body)["code"], "PGRST303");
}

// The fixture with the token rate set to 0, which turns the token bucket off (see
// RateZeroIsUnlimited).
class LogoutTest : public DevServer {
  protected:
    LogoutTest() : DevServer(with_args({"--token-rate", "0"})) {}
};

// Three sessions per case, logged out from session 0: no scope or global ends all three, local
// ends only session 0, others ends all but session 0. An ended session fails both refresh and the
// user endpoint.
TEST_F(LogoutTest, ScopeNamesTheSessionsWhoseRefreshTokensStopWorking) {
    struct Case {
        std::string scope;        // empty: none given (global)
        std::set<int> surviving;  // of sessions 0, 1, 2; the logout comes from session 0
    } cases[] = {{"", {}}, {"global", {}}, {"local", {1, 2}}, {"others", {0}}};
    for (const Case& c : cases) {
        // Fresh sessions for each case, since the previous case ended some of those it opened.
        std::vector<json> sessions = {sign_in(), sign_in(), sign_in()};
        const std::string path = "/auth/v1/logout" + (c.scope.empty() ? "" : "?scope=" + c.scope);
        // The logout carries session 0's access token and an empty body, and must answer 204 with
        // an empty body.
        auto r = client().Post(path, headers(sessions[0]["access_token"]), "", "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 204) << c.scope << " " << r->body;
        EXPECT_EQ(r->body, "") << c.scope;
        for (int i = 0; i < 3; ++i) {
            // A surviving session's refresh succeeds and rotates its refresh token; that token is
            // not used again, so the rotation does not affect later checks.
            auto f = refresh(sessions[i]["refresh_token"]);
            ASSERT_TRUE(f);
            const json body = json::parse(f->body, nullptr, false);
            if (c.surviving.count(i)) {
                EXPECT_EQ(f->status, 200) << c.scope << " session " << i << " " << f->body;
            } else {
                EXPECT_EQ(f->status, 400) << c.scope << " session " << i;
                EXPECT_EQ(body, (json{{"code", 400},
                                      {"error_code", "refresh_token_not_found"},
                                      {"msg", "Invalid Refresh Token: Refresh Token Not Found"}}))
                    << c.scope << " session " << i;
            }
            // The user endpoint knows an ended session by its access token too.
            auto u = client().Get("/auth/v1/user", headers(sessions[i]["access_token"]));
            // An ended session's access token still verifies as a JWT, so the answer is 403
            // session_not_found rather than bad_jwt.
            ASSERT_TRUE(u);
            if (c.surviving.count(i)) {
                EXPECT_EQ(u->status, 200) << c.scope << " session " << i << " " << u->body;
            } else {
                EXPECT_EQ(u->status, 403) << c.scope << " session " << i;
                EXPECT_EQ(json::parse(u->body, nullptr, false).value("error_code", ""),
                          "session_not_found")
                    << u->body;
            }
        }
    }
    // An unknown scope is refused with 400 validation_failed, and the session that asked keeps
    // working.
    const json s = sign_in();
    auto r = client().Post("/auth/v1/logout?scope=everyone", headers(s["access_token"]), "",
                           "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(json::parse(r->body), (json{{"code", 400},
                                          {"error_code", "validation_failed"},
                                          {"msg", "Unsupported logout scope \"everyone\""}}));
    EXPECT_EQ(refresh(s["refresh_token"])->status, 200) << "a refused logout ends nothing";
    // Without apikey the gateway answers 401 before any logout happens.
    r = client().Post(
        "/auth/v1/logout",
        httplib::Headers{{"Authorization", "Bearer " + s["access_token"].get<std::string>()}}, "",
        "application/json");
    EXPECT_EQ(r->status, 401) << "behind the gateway";
}

// A fresh server with default options: each bogus refresh costs one token and gets 400, so exactly
// 30 pass and the 31st must get 429. If no 429 comes, the count reaches 31 and the test fails.
TEST_F(DevServer, TokenEndpointHasABucketOf30ByDefault) {
    int allowed = 0;
    for (int i = 0; i < 31; ++i) {
        auto r = refresh("not-a-token-" + std::to_string(i));
        ASSERT_TRUE(r);
        if (r->status == 429) break;
        EXPECT_EQ(r->status, 400) << r->body;
        ++allowed;
    }
    EXPECT_EQ(allowed, 30);
}

// A burst of 3 with 60 tokens per 60-second window, so one token comes back per second. Failed
// grants of every type spend tokens too.
TEST(TokenRateLimit, BucketEmptiesThenRefillsAndEveryGrantCounts) {
    // A bucket of 3, refilled at 1 per second.
    DevServerProcess server(
        with_args({"--token-burst", "3", "--token-rate", "60", "--token-window", "60"}));
    httplib::Client c("127.0.0.1", server.port());
    c.set_read_timeout(10, 0);
    const httplib::Headers key = {{"apikey", server.anon_key()}};
    auto grant = [&](const std::string& type, const json& body) {
        auto r = c.Post("/auth/v1/token?grant_type=" + type, key, body.dump(), "application/json");
        EXPECT_TRUE(r);
        return r;
    };
    const json over = {{"code", 429},
                       {"error_code", "over_request_rate_limit"},
                       {"msg", "Request rate limit reached"}};
    // The three grants must finish within 900 ms, before a token can come back, or the 429 checks
    // would see a refilled bucket.
    const auto start = std::chrono::steady_clock::now();
    // Three failures each spend a token: a bogus refresh token and an unknown user get 400, the
    // pkce grant with an unknown code gets 404.
    EXPECT_EQ(grant("refresh_token", {{"refresh_token", "x"}})->status, 400);
    EXPECT_EQ(grant("password", {{"email", "nobody@mirelune.test"}, {"password", "x"}})->status,
              400);
    EXPECT_EQ(grant("pkce", {{"auth_code", "x"}, {"code_verifier", "y"}})->status, 404);
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900))
        << "too slow to see the bucket empty";
    // With the bucket empty, every grant type gets 429 with the same body and no Retry-After
    // header, even one with an empty body.
    for (const std::string type : {"refresh_token", "password", "pkce", "authorization_code"}) {
        auto r = grant(type, json::object());
        EXPECT_EQ(r->status, 429) << type;
        EXPECT_EQ(json::parse(r->body, nullptr, false), over) << type << " " << r->body;
        EXPECT_FALSE(r->has_header("Retry-After")) << type;
    }
    // The gateway answers before the limit.
    auto no_key = c.Post("/auth/v1/token?grant_type=password", "{}", "application/json");
    // A keyless request still gets the gateway's 401 while the bucket is empty, and it is not
    // counted as a 429.
    EXPECT_EQ(no_key->status, 401);

    // 1.2 s at one token per second brings back exactly one token: the next grant passes and the
    // one after it is refused.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(grant("refresh_token", {{"refresh_token", "x"}})->status, 400)
        << "one token back after a second";
    EXPECT_EQ(grant("refresh_token", {{"refresh_token", "x"}})->status, 429);

    const json stats = server.stats();
    // 3 failures, 4 refusals, the keyless request and the 2 grants after the pause make 10 token
    // requests; the 4 refusals plus the last one make 5 answered 429.
    EXPECT_EQ(stats["token_requests"], 10);
    EXPECT_EQ(stats["token_429"], 5);
}

// With rate 0, 40 bogus refreshes, more than the default bucket of 30, all get 400 and none 429.
TEST(TokenRateLimit, RateZeroIsUnlimited) {
    DevServerProcess server(with_args({"--token-rate", "0"}));
    httplib::Client c("127.0.0.1", server.port());
    for (int i = 0; i < 40; ++i) {
        auto r = c.Post("/auth/v1/token?grant_type=refresh_token", {{"apikey", server.anon_key()}},
                        json{{"refresh_token", "x"}}.dump(), "application/json");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 400) << i;
    }
    EXPECT_EQ(server.stats()["token_429"], 0);
}

// With a one-second reuse interval, a parent refresh token presented again soon afterwards gets
// the live child token back. After the interval, the parent rule (on by default) still hands back
// the live child; --no-parent-rule treats the parent as reused and revokes the whole family.
TEST(RefreshRotation, ParentRuleDecidesALateParent) {
    struct Case {
        bool parent_rule;
        bool late_parent_gets_live;  // presented after the reuse interval
    } cases[] = {{true, true}, {false, false}};
    for (const Case& c : cases) {
        DevServerOptions options;
        options.extra_args = {"--reuse-interval", "1"};
        if (!c.parent_rule) options.extra_args.push_back("--no-parent-rule");
        // Each case runs its own server with its own arguments; the demo account is signed in
        // because no user is added here.
        DevServerProcess server(options);
        httplib::Client http("127.0.0.1", server.port());
        auto post = [&](const std::string& grant, const json& body) {
            auto r = http.Post("/auth/v1/token?grant_type=" + grant,
                               {{"apikey", server.anon_key()}}, body.dump(), "application/json");
            EXPECT_TRUE(r);
            return std::make_pair(r ? r->status : 0,
                                  r ? json::parse(r->body, nullptr, false) : json());
        };
        const std::string label = c.parent_rule ? "parent rule" : "no parent rule";
        auto [s0, first] =
            post("password", {{"email", "demo@mirelune.test"}, {"password", "demo-password"}});
        ASSERT_EQ(s0, 200);
        const std::string r0 = first["refresh_token"];
        auto [s1, second] = post("refresh_token", {{"refresh_token", r0}});
        ASSERT_EQ(s1, 200);
        const std::string r1 = second["refresh_token"];
        // The first refresh rotates: the new refresh token differs from the parent.
        ASSERT_NE(r1, r0);
        // Within the interval the parent gets the live token, whatever the rule.
        auto [s2, again] = post("refresh_token", {{"refresh_token", r0}});
        EXPECT_EQ(s2, 200) << label;
        // The same child comes back, not a newly minted token.
        EXPECT_EQ(again.value("refresh_token", ""), r1) << label;

        // 1.3 s, past the one-second reuse interval.
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        auto [s3, late] = post("refresh_token", {{"refresh_token", r0}});
        if (c.late_parent_gets_live) {
            EXPECT_EQ(s3, 200) << label << " " << late;
            EXPECT_EQ(late.value("refresh_token", ""), r1) << label;
            // Under the parent rule the child still refreshes after its parent was shown again
            // late.
            EXPECT_EQ(post("refresh_token", {{"refresh_token", r1}}).first, 200) << label;
        } else {
            const json used = {{"code", 400},
                               {"error_code", "refresh_token_already_used"},
                               {"msg", "Invalid Refresh Token: Already Used"}};
            EXPECT_EQ(s3, 400) << label;
            EXPECT_EQ(late, used) << label;
            // The whole family is revoked: the live token is no good any more.
            auto [s4, live] = post("refresh_token", {{"refresh_token", r1}});
            EXPECT_EQ(s4, 400) << label;
            EXPECT_EQ(live, used) << label;
        }
    }
}

// Faults queue on a path and each fires once (times 1), in the order added: first 429 with
// Retry-After 5 and body "{}", then 503 with a plain-text body. The request log and the stats are
// cleared after the first sign-in, so that sign-in counts in neither.
TEST_F(DevServer, FaultHeadersRequestStatusesAndStats) {
    const std::string access = sign_in()["access_token"];
    server.clear_requests();
    // Resets the counters, so token_requests later counts only the final sign_in.
    server.admin("DELETE", "/__admin/stats");
    server.add_fault({{"path", "/rest/v1/script_files"},
                      {"status", 429},
                      {"body", "{}"},
                      {"headers", {{"Retry-After", "5"}}},
                      {"times", 1}});
    server.add_fault({{"path", "/rest/v1/script_files"},
                      {"status", 503},
                      {"body", "down"},
                      {"content_type", "text/plain"},
                      {"times", 1}});
    auto limited = rest("GET", "/rest/v1/script_files", headers(access));
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->status, 429);
    EXPECT_EQ(limited->get_header_value("Retry-After"), "5");
    auto down = rest("GET", "/rest/v1/script_files", headers(access));
    ASSERT_TRUE(down);
    EXPECT_EQ(down->status, 503);
    // A fault's headers belong to that fault only: the 503 carries no Retry-After.
    EXPECT_FALSE(down->has_header("Retry-After"));
    EXPECT_EQ(down->body, "down");

    // Headers is a multimap: the identity entry is erased first, or the request would carry two
    // Accept-Encoding values.
    httplib::Headers gz = headers(access);
    gz.erase("Accept-Encoding");
    gz.emplace("Accept-Encoding", "gzip");
    auto zipped = rest("GET", "/rest/v1/script_files?select=path,content", gz);
    auto bad = rest("GET", "/rest/v1/script_files?select=x", headers(access));
    // headers() without a bearer, so this read is refused with 401.
    auto refused = rest("GET", "/rest/v1/script_files", headers());
    ASSERT_TRUE(zipped && bad && refused);
    EXPECT_EQ(zipped->get_header_value("Content-Encoding"), "gzip");
    // One token request, logged with status 200 after the five REST requests.
    sign_in();

    const json log = server.requests();
    std::vector<int> statuses;
    for (const json& r : log) statuses.push_back(r.value("status", -1));
    // Statuses in request order: the two faults, the gzipped read, the bad column, the refused
    // read, then the sign-in.
    EXPECT_EQ(statuses, (std::vector<int>{429, 503, 200, 400, 401, 200})) << log.dump();
    const json stats = server.stats();
    // The five REST requests counted above; the single token request is the final sign-in, none
    // refused.
    EXPECT_EQ(stats["rest_requests"], 5);
    EXPECT_EQ(stats["token_requests"], 1);
    EXPECT_EQ(stats["token_429"], 0);
    // Bodies as received, compressed for the gzipped read because the client does not decompress,
    // so rest_bytes counts the bytes of the bodies that went out.
    const size_t sent = limited->body.size() + down->body.size() + zipped->body.size() +
                        bad->body.size() + refused->body.size();
    EXPECT_EQ(stats["rest_bytes"], sent);
    // The compressed body is smaller than its decompressed form, so compression really happened.
    EXPECT_LT(zipped->body.size(), gunzip(zipped->body).size());
}

}  // namespace
