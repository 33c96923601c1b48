// Owner-only files on POSIX systems: mode 0600 from the first byte.
#include "mirelune_auth/secure_file.h"
#include "mirelune_auth/text.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace mirelune_auth::detail {

namespace {

std::string errno_text(int err, const fs::path& p) {
    return std::error_code(err, std::generic_category()).message() + ": '" + path_utf8(p) + "'";
}

}  // namespace

std::string write_new_file(const fs::path& path, const std::string& bytes,
                           const fs::path& shown_as) {
    // O_EXCL makes creation fail on an existing name, so an existing file is never reused, and the
    // file is 0600 from its creation.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return errno_text(errno, shown_as);
    ::fchmod(fd, S_IRUSR | S_IWUSR);  // the mode above is already narrowed by umask; be explicit
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // A write interrupted by a signal is retried; a short write just advances done and the
            // loop goes on.
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return errno_text(err, shown_as);
        }
        done += static_cast<size_t>(n);
    }
    // fsync comes before close so the bytes are on disk before rename_over shows them under the
    // target's name.
    if (::fsync(fd) != 0 || ::close(fd) != 0) return errno_text(errno, shown_as);
    return {};
}

std::string rename_over(const fs::path& from, const fs::path& to, bool& name_refused) {
    name_refused = false;
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    const int err = errno;
    // Only name errors set name_refused; ENOENT or EXDEV, for example, leave it false.
    name_refused = err == ENAMETOOLONG || err == EILSEQ;
    return std::error_code(err, std::generic_category()).message();
}

void restrict_to_owner(const fs::path& file) {
    std::error_code ec;
    // Errors are ignored; on failure the file keeps its permissions.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                    ec);
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::string flush_path_to_disk(const fs::path& path, const fs::path& shown_as) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno_text(errno, shown_as);
    const bool synced = ::fsync(fd) == 0;
    // errno is saved before close, which may overwrite it.
    const int err = errno;
    ::close(fd);
    return synced ? std::string() : errno_text(err, shown_as);
}

std::string text_mode_bytes(const std::string& content) {
    return content;
}

unsigned long current_process_id() {
    return static_cast<unsigned long>(::getpid());
}

bool process_alive(unsigned long pid) {
    // Ids above pid_t's maximum would change in the cast, so they count as not running; 0 is
    // refused because kill with pid 0 addresses the whole process group.
    if (pid == 0 || pid > static_cast<unsigned long>(std::numeric_limits<pid_t>::max()))
        return false;
    // EPERM: it runs under another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace mirelune_auth::detail
