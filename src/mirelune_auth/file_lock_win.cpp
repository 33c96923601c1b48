/*
 * Takes an exclusive lock on the first byte of a file, creating the file and its folders if
 * needed, and retries with a growing pause until a deadline. The open handle is kept as an integer
 * in handle_ until release() unlocks and closes it.
 */
#include "mirelune_auth/file_lock.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "mirelune_os/win32.h"

namespace mirelune_auth::detail {

namespace {
HANDLE as_handle(long long h) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h));
}
}  // namespace

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& path,
                                          std::chrono::milliseconds wait) {
    std::error_code ec;
    // A failure here is ignored; CreateFileW then fails and acquire returns none.
    std::filesystem::create_directories(path.parent_path(), ec);
    // Shared for reading, writing and deleting: the lock is the byte range, not the open.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Pauses run 2, 4, 8, 16, 32, then 50 ms each.
    for (auto pause = std::chrono::milliseconds(2);;
         pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
        OVERLAPPED at{};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            FileLock lock;
            lock.handle_ = static_cast<long long>(reinterpret_cast<intptr_t>(file));
            return lock;
        }
        // Only a lock held elsewhere is retried; any other failure gives up at once.
        if (GetLastError() != ERROR_LOCK_VIOLATION || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(pause);
    }
    CloseHandle(file);
    return std::nullopt;
}

void FileLock::release() {
    // -1 marks a released lock, so a second call does nothing.
    if (handle_ == -1) return;
    HANDLE file = as_handle(handle_);
    OVERLAPPED at{};
    UnlockFileEx(file, 0, 1, 0, &at);
    CloseHandle(file);
    handle_ = -1;
}

}  // namespace mirelune_auth::detail
