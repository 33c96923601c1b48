#pragma once
// The devserver's cryptography: secure random, base64url, salted PBKDF2 password hashes and
// HS256 JSON Web Tokens (OpenSSL libcrypto).

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace devserver {

std::string random_bytes(size_t count);
std::string hex(std::string_view bytes);
// Lowercase hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);
std::string base64url(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);
std::string new_uuid();

// "pbkdf2_sha256$<iterations>$<salt>$<hash>" with a fresh random salt.
std::string hash_password(const std::string& password);
bool verify_password(const std::string& password, const std::string& stored);

std::string sign_jwt(const nlohmann::json& claims, const std::string& secret);

enum class JwtCheck { ok, bad, expired };
// The claims of a token signed with `secret`; `now` in seconds since the epoch.
JwtCheck verify_jwt(const std::string& token, const std::string& secret, long long now,
                    nlohmann::json* claims);

}  // namespace devserver
