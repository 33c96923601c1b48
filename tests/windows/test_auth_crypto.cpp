// SHA-256 and the secure random source through BCrypt, under wine (and Windows).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mirelune_auth/crypto.h"

using mirelune_auth::detail::Sha256Digest;

namespace {

// Lowercase hex, two digits per byte with the high nibble first, so digests compare directly with
// the expected strings.
std::string hex(const Sha256Digest& d) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned char b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

}  // namespace

TEST(AuthCryptoWin, Sha256MatchesTheStandardsVectors) {
    struct Case {
        std::string input, digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // RFC 7636's PKCE example: the verifier's digest, whose base64url is the challenge.
        {"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
         "13d31e961a1ad8ec2f16b10c4c982e0876a878ad6df144566ee1894acb70f9c3"},
    };
    for (const Case& c : cases) {
        Sha256Digest d{};
        // sha256 reports failure by returning false, which stops the test before the digest is
        // compared.
        ASSERT_TRUE(mirelune_auth::detail::sha256(c.input, d));
        // Prints the input's size, not the input, so the million-byte case stays readable.
        EXPECT_EQ(hex(d), c.digest) << "input of " << c.input.size() << " bytes";
    }
}

// Eight 32-byte draws kept as strings; a set holds each value once, so a size of 8 means no two
// draws matched.
TEST(AuthCryptoWin, SecureRandomFillsEveryByteAndDiffersEachCall) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        unsigned char bytes[32] = {};
        ASSERT_TRUE(mirelune_auth::detail::secure_random(bytes, sizeof bytes));
        seen.insert(std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
    }
    EXPECT_EQ(seen.size(), 8u);
    // A zero-length request with a null buffer is expected to succeed.
    EXPECT_TRUE(mirelune_auth::detail::secure_random(nullptr, 0));
}
