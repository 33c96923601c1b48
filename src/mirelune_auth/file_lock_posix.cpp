/*
 * Locks with flock on a file opened read-write and created owner-only: acquire retries a
 * non-blocking lock until the deadline, and release closes the descriptor.
 */
#include "mirelune_auth/file_lock.h"

#include <cerrno>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirelune_auth::detail {

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& path,
                                          std::chrono::milliseconds wait) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The pause between tries doubles from 2 ms and stops at 50 ms: 2, 4, 8, 16, 32, 50, 50.
    for (auto pause = std::chrono::milliseconds(2);;
         pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            FileLock lock;
            lock.handle_ = fd;
            return lock;
        }
        // An error other than a held lock or an interrupted call gives up at once, as does a
        // passed deadline; a zero wait still makes one try.
        if ((errno != EWOULDBLOCK && errno != EINTR) ||
            std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(pause);
    }
    ::close(fd);
    return std::nullopt;
}

void FileLock::release() {
    if (handle_ < 0) return;
    // Closing the descriptor drops the lock.
    ::close(static_cast<int>(handle_));
    handle_ = -1;
}

}  // namespace mirelune_auth::detail
