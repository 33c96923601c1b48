/*
 * Implements the devserver's cryptography on OpenSSL's libcrypto: random bytes, hex, SHA-256,
 * unpadded base64url, random version-4 UUIDs, PBKDF2-HMAC-SHA256 password hashes and HS256 JWTs.
 * Hashes and tokens are text built with base64url; verification splits that text, decodes it with
 * base64url_decode, recomputes with pbkdf2 or hmac_sha256 and compares with CRYPTO_memcmp. An
 * OpenSSL failure throws std::runtime_error, while a missing separator or a character outside the
 * alphabet makes the verify functions return false or JwtCheck::bad.
 */
#include "crypto.h"

#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace devserver {

namespace {
// Written into each stored hash, so verify_password uses the stored count and older hashes keep
// verifying if this changes.
constexpr int kIterations = 100000;
// The URL-safe base64 alphabet: a character's index is its 6-bit value.
const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string pbkdf2(const std::string& password, const std::string& salt, int iterations) {
    // 32 bytes, the size of a SHA-256 output.
    std::string out(32, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          static_cast<int>(out.size()),
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len))
        throw std::runtime_error("HMAC failed");
    return std::string(reinterpret_cast<char*>(out), len);
}
}  // namespace

std::string random_bytes(size_t count) {
    std::string out(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("no secure random bytes");
    return out;
}

// Two lowercase digits per byte, high nibble first: 0xA5 gives "a5".
std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return hex(std::string_view(reinterpret_cast<const char*>(out), len));
}

std::string base64url(std::string_view bytes) {
    std::string out;
    size_t i = 0;
    // Each full 3-byte group becomes 4 characters: "Man" is 0x4D616E, giving "TWFu".
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                     (unsigned char)bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    // Without padding, one leftover byte gives 2 characters ("M" gives "TQ") and two leftover
    // bytes give 3.
    if (i + 1 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (i + 2 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    std::string out;
    unsigned v = 0;
    int bits = 0;
    // Collects 6 bits per character and emits a byte whenever 8 are available; leftover bits below
    // 8 are dropped, so "TQ" decodes back to "M". Any character outside the alphabet, '='
    // included, yields nullopt.
    for (char c : text) {
        const char* p = std::char_traits<char>::find(kAlphabet, 64, c);
        if (!p) return std::nullopt;
        v = (v << 6) | static_cast<unsigned>(p - kAlphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xFF);
        }
    }
    return out;
}

std::string new_uuid() {
    std::string b = random_bytes(16);
    // Sets the version nibble to 4 and the variant's top bits to 10, then formats the hex as
    // 8-4-4-4-12.
    b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
    const std::string h = hex(b);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20);
}

std::string hash_password(const std::string& password) {
    const std::string salt = random_bytes(16);
    // Example shape: "pbkdf2_sha256$100000$<22-character salt>$<43-character hash>", for 16 and 32
    // bytes.
    return "pbkdf2_sha256$" + std::to_string(kIterations) + "$" + base64url(salt) + "$" +
           base64url(pbkdf2(password, salt, kIterations));
}

bool verify_password(const std::string& password, const std::string& stored) {
    const size_t a = stored.find('$'), b = stored.find('$', a + 1), c = stored.find('$', b + 1);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos) return false;
    if (stored.substr(0, a) != "pbkdf2_sha256") return false;
    const int iterations = std::stoi(stored.substr(a + 1, b - a - 1));
    const auto salt = base64url_decode(stored.substr(b + 1, c - b - 1));
    const auto expected = base64url_decode(stored.substr(c + 1));
    // A zero or negative count is refused before any PBKDF2 work.
    if (!salt || !expected || iterations <= 0) return false;
    const std::string actual = pbkdf2(password, *salt, iterations);
    // The sizes are compared first because CRYPTO_memcmp compares a fixed length, in time that
    // does not depend on where the bytes differ.
    return actual.size() == expected->size() &&
           CRYPTO_memcmp(actual.data(), expected->data(), actual.size()) == 0;
}

std::string sign_jwt(const nlohmann::json& claims, const std::string& secret) {
    // The signature covers the text "header.payload" exactly as encoded.
    const std::string head =
        base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(claims.dump());
    return head + "." + base64url(hmac_sha256(secret, head));
}

JwtCheck verify_jwt(const std::string& token, const std::string& secret, long long now,
                    nlohmann::json* claims) {
    // a is the first dot and b the last, so a token with one dot is refused; extra dots fall into
    // the payload, where '.' fails to decode.
    const size_t a = token.find('.'), b = token.rfind('.');
    if (a == std::string::npos || a == b) return JwtCheck::bad;
    // The signature is checked before the payload is decoded or parsed.
    const std::string expected =
        base64url(hmac_sha256(secret, std::string_view(token).substr(0, b)));
    const std::string given = token.substr(b + 1);
    if (expected.size() != given.size() ||
        CRYPTO_memcmp(expected.data(), given.data(), given.size()) != 0)
        return JwtCheck::bad;
    const auto body = base64url_decode(token.substr(a + 1, b - a - 1));
    if (!body) return JwtCheck::bad;
    // With exceptions off, invalid JSON parses to a discarded value, which is not an object and so
    // is refused.
    nlohmann::json parsed = nlohmann::json::parse(*body, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("exp") || !parsed["exp"].is_number())
        return JwtCheck::bad;
    // A token whose exp equals now is already expired.
    if (parsed["exp"].get<long long>() <= now) return JwtCheck::expired;
    // Claims are handed out only when the result is ok.
    if (claims) *claims = std::move(parsed);
    return JwtCheck::ok;
}

}  // namespace devserver
