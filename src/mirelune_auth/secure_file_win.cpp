// Owner-only files on Windows: a protected DACL that grants the current user alone.
#include "mirelune_auth/secure_file.h"
#include "mirelune_auth/text.h"

#include <algorithm>
#include <system_error>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

namespace fs = std::filesystem;

namespace mirelune_auth::detail {

namespace {

// A protected DACL granting full access to the current user alone.
struct OwnerOnlySecurity {
    PSECURITY_DESCRIPTOR sd = nullptr;
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    OwnerOnlySecurity() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::string buffer(size, '\0');
        LPWSTR sid_text = nullptr;
        if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid_text)) {
            const std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + sid_text + L")";
            if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
                sa.lpSecurityDescriptor = sd;
            LocalFree(sid_text);
        }
        CloseHandle(token);
    }
    ~OwnerOnlySecurity() {
        if (sd) LocalFree(sd);
    }
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
};

std::string last_error_text(const fs::path& p) {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category()).message() + ": '" +
           path_utf8(p) + "'";
}

}  // namespace

std::string write_new_file(const fs::path& path, const std::string& bytes, const fs::path& shown_as) {
    OwnerOnlySecurity security;
    if (!security.sd) return last_error_text(shown_as);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &security.sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error_text(shown_as);
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
            std::string err = last_error_text(shown_as);
            CloseHandle(file);
            return err;
        }
        done += written;
    }
    if (!FlushFileBuffers(file)) {
        std::string err = last_error_text(shown_as);
        CloseHandle(file);
        return err;
    }
    CloseHandle(file);
    return {};
}

void restrict_to_owner(const fs::path& file) {
    OwnerOnlySecurity security;
    if (!security.sd) return;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (GetSecurityDescriptorDacl(security.sd, &present, &dacl, &defaulted) && present) {
        SetNamedSecurityInfoW(const_cast<LPWSTR>(file.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              dacl, nullptr);
    }
}

std::string text_mode_bytes(const std::string& content) {
    std::string bytes;
    bytes.reserve(content.size() + content.size() / 16);
    for (char c : content) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    return bytes;
}

unsigned long current_process_id() { return GetCurrentProcessId(); }

bool process_alive(unsigned long pid) {
    if (pid == 0) return false;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // Access denied: it runs under another user; an invalid parameter: no such process.
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return running;
}

}  // namespace mirelune_auth::detail
