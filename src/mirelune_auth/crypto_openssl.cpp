#include "mirelune_auth/crypto.h"

#include <climits>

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
        c.ok = lib.bind("EVP_Digest", c.digest) && lib.bind("EVP_sha256", c.sha256) &&
               lib.bind("RAND_bytes", c.rand_bytes);
        return c;
    }();
    return api;
}

}  // namespace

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
