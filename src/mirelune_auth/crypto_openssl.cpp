#include "mirelune_auth/crypto.h"

#include <climits>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "mirelune_auth/system_library.h"

namespace mirelune_auth::detail {

namespace {

// libcrypto is loaded when the Google sign-in first needs it, not at start-up.
struct Crypto {
    decltype(&EVP_Digest) digest = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&RAND_bytes) rand_bytes = nullptr;
    bool ok = false;
};

const Crypto& crypto() {
    static const Crypto api = [] {
        Crypto c;
        static SystemLibrary lib(MIRELUNE_CRYPTO_LIBRARY);
        decltype(&OPENSSL_init_crypto) init = nullptr;
        c.ok = lib.bind("OPENSSL_init_crypto", init) && lib.bind("EVP_Digest", c.digest) &&
               lib.bind("EVP_sha256", c.sha256) && lib.bind("RAND_bytes", c.rand_bytes);
        // Background threads (a download's digests, a request's TLS) may still run when the
        // process exits, which it does without joining them: the library's own clean-up at exit
        // would pull its state from under them. Its error strings are loaded now, not lazily
        // in whichever thread first fails.
        if (c.ok)
            c.ok = init(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1;
        return c;
    }();
    return api;
}

}  // namespace

void prepare_crypto() {
    (void)crypto();
}

bool sha256(std::string_view data, Sha256Digest& out) {
    const Crypto& api = crypto();
    if (!api.ok) return false;
    unsigned int size = 0;
    return api.digest(data.data(), data.size(), out.data(), &size, api.sha256(), nullptr) == 1 &&
           size == out.size();
}

bool secure_random(unsigned char* out, std::size_t size) {
    const Crypto& api = crypto();
    if (!api.ok) return false;
    for (std::size_t done = 0; done < size;) {
        const int chunk = static_cast<int>(size - done > INT_MAX ? INT_MAX : size - done);
        if (api.rand_bytes(out + done, chunk) != 1) return false;
        done += static_cast<std::size_t>(chunk);
    }
    return true;
}

}  // namespace mirelune_auth::detail
