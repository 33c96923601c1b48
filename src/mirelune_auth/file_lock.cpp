/*
 * Moves hand the handle over and leave -1 behind, so one object alone releases it; assigning first
 * drops the target's own lock.
 */
#include "mirelune_auth/file_lock.h"

#include <utility>

namespace mirelune_auth::detail {

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    release();
}

}  // namespace mirelune_auth::detail
