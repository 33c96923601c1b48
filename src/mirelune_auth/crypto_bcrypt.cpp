/*
 * SHA-256 and random bytes through BCrypt: one SHA-256 provider is opened on first use and shared,
 * each digest creates and destroys its own hash object, and random bytes come from the system's
 * preferred generator, which needs no provider. Nothing has to be set up ahead, so prepare_crypto
 * is empty.
 */
#include "mirelune_auth/crypto.h"

#include "mirelune_os/win32.h"

#include <bcrypt.h>

#include <algorithm>

namespace mirelune_auth::detail {

namespace {

// The SHA-256 provider, opened once for the process (BCrypt handles may be shared by threads).
BCRYPT_ALG_HANDLE sha256_provider() {
    // Opened once under the static's thread-safe initialisation; a failed open stays null, and
    // every later sha256 call returns false.
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            h = nullptr;
        return h;
    }();
    return provider;
}

}  // namespace

void prepare_crypto() {}

bool sha256(std::string_view data, Sha256Digest& out) {
    const BCRYPT_ALG_HANDLE provider = sha256_provider();
    if (!provider) return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // No hash-object buffer: the system allocates it (Windows 7 and later).
    if (!BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0))) return false;
    bool ok = true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    for (std::size_t done = 0; ok && done < data.size();) {
        // BCryptHashData takes a ULONG length, so the data goes in chunks of at most 2^30 bytes.
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(data.size() - done, 1u << 30));
        ok = BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(bytes + done), chunk, 0));
        done += chunk;
    }
    ok =
        ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0));
    BCryptDestroyHash(hash);
    return ok;
}

bool secure_random(unsigned char* out, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        // The generator's length is a ULONG too, so it is filled at most 0x7FFFFFFF bytes a call.
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size - done, 0x7FFFFFFF));
        if (!BCRYPT_SUCCESS(
                BCryptGenRandom(nullptr, out + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        done += chunk;
    }
    return true;
}

}  // namespace mirelune_auth::detail
