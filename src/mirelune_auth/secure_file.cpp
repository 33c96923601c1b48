#include "mirelune_auth/secure_file.h"
#include "mirelune_auth/text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace mirelune_auth::detail {

namespace {

std::string with_path(const std::error_code& ec, const fs::path& p) {
    return ec.message() + ": '" + path_utf8(p) + "'";
}

std::string temp_name(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
#ifdef _WIN32
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    return "." + path_utf8(target.filename()) + "." + std::to_string(pid) + "." + std::to_string(now) + "." +
           std::to_string(counter.fetch_add(1)) + ".tmp";
}

#ifdef _WIN32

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
    return with_path(std::error_code(static_cast<int>(GetLastError()), std::system_category()), p);
}

std::string write_new_file(const fs::path& path, const std::string& bytes) {
    OwnerOnlySecurity security;
    if (!security.sd) return last_error_text(path);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &security.sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error_text(path);
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
            std::string err = last_error_text(path);
            CloseHandle(file);
            return err;
        }
        done += written;
    }
    if (!FlushFileBuffers(file)) {
        std::string err = last_error_text(path);
        CloseHandle(file);
        return err;
    }
    CloseHandle(file);
    return {};
}

#else

std::string errno_text(int err, const fs::path& p) { return with_path(std::error_code(err, std::generic_category()), p); }

std::string write_new_file(const fs::path& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return errno_text(errno, path);
    ::fchmod(fd, S_IRUSR | S_IWUSR);  // the mode above is already narrowed by umask; be explicit
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return errno_text(err, path);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) return errno_text(errno, path);
    return {};
}

#endif

}  // namespace

void restrict_to_owner(const fs::path& file) {
#ifdef _WIN32
    OwnerOnlySecurity security;
    if (!security.sd) return;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (GetSecurityDescriptorDacl(security.sd, &present, &dacl, &defaulted) && present) {
        SetNamedSecurityInfoW(const_cast<LPWSTR>(file.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              dacl, nullptr);
    }
#else
    std::error_code ec;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
#endif
}

std::string write_owner_only_atomically(const fs::path& target, const std::string& content,
                                        std::mutex& commit_lock, const std::function<bool()>& may_commit) {
#ifdef _WIN32
    std::string bytes;
    bytes.reserve(content.size() + content.size() / 16);
    for (char c : content) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
#else
    const std::string& bytes = content;
#endif
    const fs::path temp = target.parent_path() / temp_name(target);
    if (std::string err = write_new_file(temp, bytes); !err.empty()) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return err;
    }
    std::error_code ec;
    std::lock_guard<std::mutex> lock(commit_lock);
    if (!may_commit()) {
        fs::remove(temp, ec);
        return {};
    }
    // On Windows this is MoveFileExW with MOVEFILE_REPLACE_EXISTING; the temporary file's
    // owner-only DACL travels with it.
    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return with_path(ec, target);
    }
    return {};
}

}  // namespace mirelune_auth::detail
