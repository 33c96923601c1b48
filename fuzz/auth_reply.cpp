// A reply of the account server, whatever its status and body: the request turns it into a
// (status, payload) outcome, and the line the user would see is never empty, valid UTF-8 and
// one line.
#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "mirelune_auth/request.h"

using namespace mirelune_auth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ReplyServer server;
    static const std::string url =
        "http://127.0.0.1:" + std::to_string(server.port()) + "/auth/v1/token";
    if (size < 1) return 0;
    // The first byte picks the status; the rest is the body, sent with its exact length.
    static const int statuses[] = {200, 201, 204, 301, 400, 401, 403,
                                   404, 422, 429, 500, 502, 503, 299};
    const int status = statuses[data[0] % (sizeof(statuses) / sizeof(statuses[0]))];
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    server.set_reply("HTTP/1.1 " + std::to_string(status) +
                     " X\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);

    const Response r = _request("POST", url, {{"Content-Type", "application/json"}},
                                nlohmann::json{{"a", 1}}, 5.0);
    if (status == 301) {
        FUZZ_CHECK(r.status == 301 || r.status == 0);  // no Location: curl hands the 301 back
    } else if (status != 204) {
        FUZZ_CHECK(r.status == status);
    }
    const std::string line = _auth_error(r.payload);
    FUZZ_CHECK(!line.empty());
    FUZZ_CHECK(is_valid_utf8(line));
    FUZZ_CHECK(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos);
    FUZZ_CHECK(line.size() <= kMaxErrorLine * 4 + 3);  // at most kMaxErrorLine characters and "…"
    return 0;
}
