// The HTTP exchange over WinHTTP: the system's proxy settings and certificate store. Its
// receive time-out is exactly the per-wait limit (each wait for the reply or for more of it).
#include "mirelune_auth/transport.h"

#include "mirelune_os/win32.h"

#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <optional>

namespace mirelune_auth::detail {

namespace {

struct CloseInternet {
    void operator()(HINTERNET h) const {
        if (h) WinHttpCloseHandle(h);
    }
};
using Internet = std::unique_ptr<void, CloseInternet>;

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const wchar_t* w, size_t size) {
    if (size == 0) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(size), s.data(), n, nullptr, nullptr);
    return s;
}

HttpReply failure(std::string text) {
    HttpReply r;
    r.error = text.empty() ? std::string("Unknown failure of the HTTP client.") : std::move(text);
    return r;
}

bool is_timeout(DWORD code) {
    return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT || code == ERROR_TIMEOUT;
}

// A sentence for the errors a user can meet, for systems whose WinHTTP carries no message text
// (wine's has none).
const char* sentence_for(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "The account server's name could not be resolved.";
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case WSAECONNREFUSED:
        case WSAENETUNREACH:
        case WSAEHOSTUNREACH:
            return "A connection with the account server could not be established.";
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case WSAECONNRESET:
        case WSAECONNABORTED:
            return "The connection with the account server was reset.";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        case ERROR_WINHTTP_REDIRECT_FAILED:
            return "The account server's reply could not be read.";
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
            return "The secure connection to the account server failed: its certificate was not "
                   "accepted.";
        case ERROR_WINHTTP_INVALID_URL:
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
            return "The address is not a valid web address.";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return "There is not enough memory for the account server's reply.";
        default:
            return nullptr;
    }
}

// The text for the last WinHTTP error: one time-out text for every way a wait runs out, else
// the system's own message (WinHTTP's live in winhttp.dll), else our sentence, else the number.
HttpReply last_failure(const HttpExchange& request) {
    const DWORD code = GetLastError();
    if (is_timeout(code)) return failure(timeout_text(request.timeout));
    if (code == ERROR_WINHTTP_HEADER_SIZE_OVERFLOW) return failure(reply_too_large_text());
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                       FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   GetModuleHandleW(L"winhttp.dll"), code, 0,
                                   reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string message;
    if (n > 0 && text) {
        size_t len = n;
        while (len > 0 &&
               (text[len - 1] == L'\r' || text[len - 1] == L'\n' || text[len - 1] == L' '))
            --len;
        message = narrow(text, len);
    }
    if (text) LocalFree(text);
    if (message.empty()) {
        const char* sentence = sentence_for(code);
        message = sentence ? sentence : "HTTP client error " + std::to_string(code) + ".";
    }
    return failure(message);
}

// A header's value as text; none when the reply has no such header.
std::optional<std::wstring> header_text(HINTERNET req, DWORD query) {
    DWORD size = 0;
    WinHttpQueryHeaders(req, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(req, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    return value;
}

// True for a Content-Encoding that leaves the body as it is: empty or "identity".
bool is_identity(const std::wstring& coding) {
    std::wstring lower;
    for (wchar_t c : coding) {
        if (c == L' ' || c == L'\t') continue;
        lower += (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    }
    return lower.empty() || lower == L"identity";
}

// The declared Content-Length; none when absent or not a plain decimal number.
std::optional<unsigned long long> content_length(HINTERNET req) {
    const std::optional<std::wstring> text = header_text(req, WINHTTP_QUERY_CONTENT_LENGTH);
    if (!text || text->empty() || text->size() > 19) return std::nullopt;
    unsigned long long n = 0;
    for (wchar_t c : *text) {
        if (c < L'0' || c > L'9') return std::nullopt;
        n = n * 10 + static_cast<unsigned long long>(c - L'0');
    }
    return n;
}

HINTERNET open_session(bool direct) {
    if (direct)
        return WinHttpOpen(L"MireluneBOT", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, 0);
    // The automatic proxy (Windows 8.1 and later) follows the system's settings, PAC included;
    // older systems take the configured proxy.
    HINTERNET s = WinHttpOpen(L"MireluneBOT", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!s)
        s = WinHttpOpen(L"MireluneBOT", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                        WINHTTP_NO_PROXY_BYPASS, 0);
    return s;
}

}  // namespace

HttpReply http_exchange(const HttpExchange& request) {
    const std::wstring url = widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = DWORD(-1);
    if (url.empty() || !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        return failure("The address is not a valid web address.");
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return failure("Only http and https addresses are used.");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    const Internet session(open_session(request.direct));
    if (!session) return last_failure(request);
    const double ms = std::ceil(std::max(request.timeout, 0.001) * 1000.0);
    const int limit = ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
    // Name resolution, connect, sending, and each wait for reply data.
    if (!WinHttpSetTimeouts(session.get(), limit, limit, limit, limit))
        return last_failure(request);

    const Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return last_failure(request);
    const Internet req(
        WinHttpOpenRequest(connection.get(), widen(request.method).c_str(), path.c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                           parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!req) return last_failure(request);

    // Redirects and cookies are the request rules' business, never the transport's.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    DWORD no_cookies = WINHTTP_DISABLE_COOKIES;
    // The wait for the reply's headers has a limit of its own (90 s unless set): wine waits
    // under it alone, and Windows bounds all the headers together with it, so it is the limit
    // as well. On Windows, headers trickled in over longer than the limit are therefore cut.
    DWORD headers_limit = static_cast<DWORD>(limit);
    if (!WinHttpSetOption(req.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never)) ||
        !WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_cookies,
                          sizeof(no_cookies)) ||
        !WinHttpSetOption(req.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers_limit,
                          sizeof(headers_limit)))
        return last_failure(request);
    // WinHTTP inflates gzip itself from Windows 8.1 on, and then sends its own Accept-Encoding;
    // where the option is refused (older systems, wine) nothing asks for a coding, so a
    // well-behaved server answers plainly. Its read counts the inflated bytes.
    DWORD gzip = WINHTTP_DECOMPRESSION_FLAG_GZIP;
    WinHttpSetOption(req.get(), WINHTTP_OPTION_DECOMPRESSION, &gzip, sizeof(gzip));

    std::wstring headers;
    for (const auto& [name, value] : request.headers)
        headers += widen(name) + L": " + widen(value) + L"\r\n";
    const std::string empty;
    const std::string& body = request.body ? *request.body : empty;
    if (body.size() > 0xFFFFFFFFu) return failure("The request is too large.");
    const DWORD body_size = static_cast<DWORD>(body.size());
    if (!WinHttpSendRequest(req.get(),
                            headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : DWORD(-1),
                            body_size ? const_cast<char*>(body.data()) : WINHTTP_NO_REQUEST_DATA,
                            body_size, body_size, 0) ||
        !WinHttpReceiveResponse(req.get(), nullptr))
        return last_failure(request);

    HttpReply reply;
    DWORD status = 0, size = sizeof(status);
    if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return last_failure(request);
    reply.status = static_cast<int>(status);

    if (const std::optional<std::wstring> location = header_text(req.get(), WINHTTP_QUERY_LOCATION))
        reply.location = narrow(location->data(), location->size());
    if (const std::optional<std::wstring> retry_after =
            header_text(req.get(), WINHTTP_QUERY_RETRY_AFTER))
        reply.retry_after = narrow(retry_after->data(), retry_after->size());
    // After inflating, WinHTTP removes Content-Encoding and Content-Length; one still there is a
    // coding it did not undo (not asked for, or not gzip), bytes we cannot read.
    if (const std::optional<std::wstring> coding =
            header_text(req.get(), WINHTTP_QUERY_CONTENT_ENCODING)) {
        if (!is_identity(*coding)) return failure(reply_unreadable_text());
    }

    const std::optional<unsigned long long> declared = content_length(req.get());
    if (declared && *declared > kMaxReplyBody) return failure(reply_too_large_text());
    if (declared) reply.body.reserve(static_cast<size_t>(*declared));
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(req.get(), buffer, sizeof(buffer), &got)) return last_failure(request);
        if (got == 0) break;
        if (got > kMaxReplyBody - reply.body.size()) return failure(reply_too_large_text());
        reply.body.append(buffer, got);
    }
    // WinHTTP ends the read quietly when the connection closes early.
    if (declared && reply.body.size() != *declared) return failure(reply_cut_short_text());
    return reply;
}

}  // namespace mirelune_auth::detail
