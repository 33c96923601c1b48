// Owner-only files on Windows: a protected DACL that grants the current user alone.
#include "mirelune_auth/secure_file.h"
#include "mirelune_auth/text.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>

#include "mirelune_os/win32.h"

#include <aclapi.h>
#include <sddl.h>

namespace fs = std::filesystem;

namespace mirelune_auth::detail {

namespace {

// A protected DACL granting full access to the current user alone.
struct OwnerOnlySecurity {
    // Freed by the destructor; it stays null when any step of the constructor fails, which callers
    // check before use.
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Not inheritable; its descriptor is set only once the DACL was built.
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    OwnerOnlySecurity() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        // This first call only learns the size TOKEN_USER needs; it is expected to fail and fills
        // size.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::string buffer(size, '\0');
        LPWSTR sid_text = nullptr;
        if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                                   &sid_text)) {
            // SDDL "D:P(A;;FA;;;<sid>)": a protected DACL, so no entries are inherited, with one
            // allow entry of full file access for the current user's SID.
            const std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + sid_text + L")";
            if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &sd, nullptr))
                sa.lpSecurityDescriptor = sd;
            LocalFree(sid_text);
        }
        CloseHandle(token);
    }
    ~OwnerOnlySecurity() {
        if (sd) LocalFree(sd);
    }
    // Copies would free the same descriptor twice.
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
};

// The system's own text for a Windows error (the C runtime's mapping turns most of them into
// "Input/output error").
std::string error_text(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    // n is the length FormatMessageW wrote; when it gave no text the message stays empty.
    std::wstring message(text ? text : L"", text ? n : 0);
    if (text) LocalFree(text);
    // System texts end in "." and CR LF; these and trailing spaces are cut so the appended ":
    // 'path'" reads as one line.
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    // An unknown code still yields a non-empty text.
    if (message.empty()) return "Windows error " + std::to_string(code);
    return path_utf8(fs::path(message));
}

std::string last_error_text(const fs::path& p) {
    return error_text(GetLastError()) + ": '" + path_utf8(p) + "'";
}

}  // namespace

std::string write_new_file(const fs::path& path, const std::string& bytes,
                           const fs::path& shown_as) {
    OwnerOnlySecurity security;
    // Without the descriptor the file would take its folder's inherited access, so no file is
    // created at all.
    if (!security.sd) return last_error_text(shown_as);
    // Share mode 0 keeps others from opening the file while it is written; CREATE_NEW fails on an
    // existing name.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &security.sa, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error_text(shown_as);
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        // Chunks of at most 1 MiB keep each length within a DWORD.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
            std::string err = last_error_text(shown_as);
            CloseHandle(file);
            return err;
        }
        // written may be less than chunk; the next pass goes on from there.
        done += written;
    }
    // The flush comes before close so the bytes are on disk before rename_over shows them under
    // the target's name.
    if (!FlushFileBuffers(file)) {
        std::string err = last_error_text(shown_as);
        CloseHandle(file);
        return err;
    }
    CloseHandle(file);
    return {};
}

std::string flush_path_to_disk(const fs::path& path, const fs::path& shown_as) {
    // FlushFileBuffers needs a handle with write access.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return error_text(GetLastError()) + ": '" + path_utf8(shown_as) + "'";
    const bool flushed = FlushFileBuffers(file);
    // The error is read before CloseHandle can replace it.
    const DWORD code = GetLastError();
    CloseHandle(file);
    return flushed ? std::string() : error_text(code) + ": '" + path_utf8(shown_as) + "'";
}

std::string rename_over(const fs::path& from, const fs::path& to, bool& name_refused) {
    name_refused = false;
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    const DWORD code = GetLastError();
    // Only name errors set name_refused; other failures leave it false.
    name_refused = code == ERROR_INVALID_NAME || code == ERROR_FILENAME_EXCED_RANGE ||
                   code == ERROR_BAD_PATHNAME;
    return error_text(code);
}

void restrict_to_owner(const fs::path& file) {
    OwnerOnlySecurity security;
    if (!security.sd) return;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    // Only the DACL of the owner-only descriptor is applied; the protected flag stops the file
    // inheriting its folder's entries. Any failure is ignored.
    if (GetSecurityDescriptorDacl(security.sd, &present, &dacl, &defaulted) && present) {
        SetNamedSecurityInfoW(const_cast<LPWSTR>(file.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
    }
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    // Each ASCII byte of the mode widens to one wchar_t.
    const std::wstring wide_mode(
        mode, mode + std::char_traits<char>::length(mode));  // fopen modes are ASCII
    return _wfopen(path.c_str(), wide_mode.c_str());
}

std::string text_mode_bytes(const std::string& content) {
    std::string bytes;
    // One extra byte per 16 is reserved for the CRs added below.
    bytes.reserve(content.size() + content.size() / 16);
    for (char c : content) {
        // Every LF gets a CR before it, even one already after a CR: "\r\n" becomes "\r\r\n".
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    return bytes;
}

unsigned long current_process_id() {
    return GetCurrentProcessId();
}

bool process_alive(unsigned long pid) {
    if (pid == 0) return false;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // Access denied: it runs under another user; an invalid parameter: no such process.
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    // An open handle does not mean the process still runs; its exit code decides.
    const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return running;
}

}  // namespace mirelune_auth::detail
