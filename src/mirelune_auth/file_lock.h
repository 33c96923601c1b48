#pragma once
// An exclusive lock on a file that every process of the machine sees (flock on POSIX,
// LockFileEx on Windows). The system drops it when its holder ends, however it ends, so a lock
// left by a killed launcher never blocks anyone. Threads of one process exclude each other too:
// each acquire opens its own handle.

#include <chrono>
#include <filesystem>
#include <optional>

namespace mirelune_auth::detail {

class FileLock {
  public:
    // Waits up to `wait` for the lock on `path`, creating the file (owner-only) and its folder
    // when missing. None when the wait ran out or the file cannot be opened.
    static std::optional<FileLock> acquire(const std::filesystem::path& path,
                                           std::chrono::milliseconds wait);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

  private:
    FileLock() = default;
    void release();
    // An fd on POSIX, a HANDLE on Windows; -1 when none.
    long long handle_ = -1;
};

}  // namespace mirelune_auth::detail
