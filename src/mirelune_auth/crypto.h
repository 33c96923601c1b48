#pragma once
// The two cryptographic primitives the account client needs, from the platform's own library:
// BCrypt (CNG) on Windows (crypto_bcrypt.cpp), OpenSSL's libcrypto elsewhere (crypto_openssl.cpp).

#include <array>
#include <cstddef>
#include <string_view>

namespace mirelune_auth::detail {

using Sha256Digest = std::array<unsigned char, 32>;

// Loads and sets up the library ahead of its first use (libcurl's TLS shares it on POSIX: set
// up first, it keeps no clean-up at exit that threads still running could trip over).
void prepare_crypto();

// SHA-256 of `data`. False when the system's implementation cannot be reached.
bool sha256(std::string_view data, Sha256Digest& out);

// Fills `out` with `size` bytes from the system's secure random source. False when it fails.
bool secure_random(unsigned char* out, std::size_t size);

}  // namespace mirelune_auth::detail
