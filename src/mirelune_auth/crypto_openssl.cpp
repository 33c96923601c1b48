#include "mirelune_auth/crypto.h"

#include <climits>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace mirelune_auth::detail {

bool sha256(std::string_view data, Sha256Digest& out) {
    unsigned int size = 0;
    return EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr) == 1 &&
           size == out.size();
}

bool secure_random(unsigned char* out, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const int chunk = static_cast<int>(size - done > INT_MAX ? INT_MAX : size - done);
        if (RAND_bytes(out + done, chunk) != 1) return false;
        done += static_cast<std::size_t>(chunk);
    }
    return true;
}

}  // namespace mirelune_auth::detail
