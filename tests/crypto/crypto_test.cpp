#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "crypto/rsa.hpp"

namespace ovt::crypto {
namespace {

std::string unhex(std::string_view h) {
    auto r = from_hex(h);
    EXPECT_TRUE(r.has_value()) << h;
    return r.value_or("");
}

// FIPS 180 examples.
TEST(Sha, PublishedVectors) {
    const std::string two_block = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::string million(1'000'000, 'a');
    EXPECT_EQ(hex(sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(hex(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hex(sha1(two_block)), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(hex(sha1(million)), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha256(two_block)), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(hex(sha256(million)), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // Bytes past a NUL are hashed too.
    EXPECT_NE(sha256(std::string_view("a\0b", 3)), sha256("a"));
}

struct MacCase {
    std::string key;
    std::string data;
    std::string expected_hex;  // a prefix when the RFC truncates
};

// RFC 4231 test cases 1-7.
TEST(HmacSha256, Rfc4231) {
    const std::string big_key(131, '\xaa');
    const MacCase cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
        {big_key, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {big_key,
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        const std::string mac = hex(hmac_sha256(c.key, c.data));
        EXPECT_EQ(mac.size(), 64u);
        EXPECT_EQ(mac.substr(0, c.expected_hex.size()), c.expected_hex) << c.data;
    }
}

// RFC 2202 test cases 1-7.
TEST(HmacSha1, Rfc2202) {
    const std::string big_key(80, '\xaa');
    const MacCase cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {big_key, "Test Using Larger Than Block-Size Key - Hash Key First", "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {big_key, "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(hmac_sha1(c.key, c.data)), c.expected_hex) << c.data;
}

TEST(Hmac, EmptyKeyIsAccepted) {
    EXPECT_EQ(hex(hmac_sha256("", "")), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    EXPECT_EQ(hex(hmac_sha1("", "")), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
}

// RFC 4648 section 10.
TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {{"", ""},         {"f", "Zg=="},     {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(plain), encoded);
        EXPECT_EQ(base64_decode(encoded).value(), plain);
        std::string unpadded = encoded;
        while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
        EXPECT_EQ(base64url_encode(plain), unpadded);
        EXPECT_EQ(base64url_decode(unpadded).value(), plain);
        EXPECT_EQ(base64url_decode(encoded).value(), plain) << "complete padding is accepted";
    }
}

TEST(Base64, AlphabetsDiffer) {
    const std::string bytes = "\xfb\xff\xbf";
    EXPECT_EQ(base64_encode(bytes), "+/+/");
    EXPECT_EQ(base64url_encode(bytes), "-_-_");
    EXPECT_EQ(base64url_decode("-_-_").value(), bytes);
    EXPECT_FALSE(base64_decode("-_-_").has_value());
    EXPECT_FALSE(base64url_decode("+/+/").has_value());
    // Every byte value survives a round trip.
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(base64_decode(base64_encode(all)).value(), all);
    EXPECT_EQ(base64url_decode(base64url_encode(all)).value(), all);
}

TEST(Base64, RejectsMalformedText) {
    struct Case {
        std::string_view text;
        Base64Padding padding;
        std::string_view error;
    };
    const Case cases[] = {
        {"Zm9vYg=", Base64Padding::required, "The Base64 text has an invalid length."},
        {"Zm9vYg", Base64Padding::required, "The Base64 text has an invalid length."},
        {"Zm9vY", Base64Padding::optional, "The Base64 text has an invalid length."},
        {"Zm9v=Zm9", Base64Padding::required, "The Base64 text has invalid padding."},
        {"Zm9vY===", Base64Padding::required, "The Base64 text has invalid padding."},
        {"Zm9 v", Base64Padding::optional, "The Base64 text has an invalid character at offset 3."},
        {"Zm9v\n", Base64Padding::optional, "The Base64 text has an invalid character at offset 4."},
        {"Zh==", Base64Padding::required, "The Base64 text has an invalid last character at offset 1."},
        {"Zm9=", Base64Padding::required, "The Base64 text has an invalid last character at offset 2."},
    };
    for (const auto& c : cases) {
        auto r = base64_decode(c.text, c.padding);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
    EXPECT_EQ(base64_decode("Zm9vYg", Base64Padding::optional).value(), "foob");
    EXPECT_FALSE(base64url_decode("Zm9vYg", Base64Padding::required).has_value());
}

TEST(Hex, LowerCaseAndStrictDecode) {
    EXPECT_EQ(hex(std::string("\x00\x01\xab\xff", 4)), "0001abff");
    EXPECT_EQ(from_hex("0001ABff").value(), std::string("\x00\x01\xab\xff", 4));
    EXPECT_EQ(from_hex("abc").error(), "The hex text has an odd number of digits.");
    EXPECT_EQ(from_hex("0g").error(), "The hex text has an invalid character at offset 1.");
}

// Keys made with the openssl command line; the expected signature is its
// `openssl dgst -sha256 -sign` output for "header.payload".
constexpr std::string_view kPrivateKeyPkcs8 = R"pem(-----BEGIN PRIVATE KEY-----
MIICdwIBADANBgkqhkiG9w0BAQEFAASCAmEwggJdAgEAAoGBAPg3UeFumMSRV1/g
SWZy6cE6hXXctuq2TeKxW5wP5gCd1hLgrewIw1fSIK0A8o26vLjJNMAXH2Lc3ekN
c8BeQCpY5ylq80xuvt0NTjPrD2co1G+b4/6EZAkpAh3EofTkKTV6FLwy4omHeC+k
xLzjMkL/dbq0jdgVNLwxlxRqAODVAgMBAAECgYEA7qNA9Zt/BH03o9Xeu8B/PGcn
KMmqkr3y45/gk4o1dyJITp30mJlUNXqwL6RZjimah43qSUPxyPrP3uAwCSKUTD2v
hkvoXqCgHd/CjyAIvV5yGe+JsA/YruRuowZHX/lT2DMqX1tg5ycU890U5vJKN1fy
czGCElur+Z6DEl8WOAECQQD++LepeTZuWOTr+hKQRuDu0Qf+ROWvoafvhLB5QuIn
L7TPI5xDNZUqwYub/7iaGpYcGf//HFZriA7tDzmNopUlAkEA+TegcyXsXDG1kBmQ
Hfge1da14NMazr45c53mg37mykkhd9XgVd3UedpJFJC798Ni5pGj8KTYyDwgjHFL
L2nF8QJAJdrDWdP3Mtbb1fUgwG7lgk9igmu0NikoB7WJhddaQDsi+wXsc0YHSXvG
wHhs7eQ4mR97FGMeqYRfwu5Zux+CSQJAfRIXqfIsTpB76BeMJh4xi2u3117ao0sA
Fi/2UaPMO1S8QSHK9gzf509PQczpKIycA86vkcOJL+RNCW6KJv9UYQJBAJuKhDX+
7fR42MgOVCPLM3HqRZeT5quG70VgWxAMZsNOkgzfDocXYt529NdV+e6wt02Ru021
+7F+tjUQ6SYpGAw=
-----END PRIVATE KEY-----
)pem";

constexpr std::string_view kPrivateKeyPkcs1 = R"pem(-----BEGIN RSA PRIVATE KEY-----
MIICXQIBAAKBgQD4N1HhbpjEkVdf4ElmcunBOoV13Lbqtk3isVucD+YAndYS4K3s
CMNX0iCtAPKNury4yTTAFx9i3N3pDXPAXkAqWOcpavNMbr7dDU4z6w9nKNRvm+P+
hGQJKQIdxKH05Ck1ehS8MuKJh3gvpMS84zJC/3W6tI3YFTS8MZcUagDg1QIDAQAB
AoGBAO6jQPWbfwR9N6PV3rvAfzxnJyjJqpK98uOf4JOKNXciSE6d9JiZVDV6sC+k
WY4pmoeN6klD8cj6z97gMAkilEw9r4ZL6F6goB3fwo8gCL1echnvibAP2K7kbqMG
R1/5U9gzKl9bYOcnFPPdFObySjdX8nMxghJbq/megxJfFjgBAkEA/vi3qXk2bljk
6/oSkEbg7tEH/kTlr6Gn74SweULiJy+0zyOcQzWVKsGLm/+4mhqWHBn//xxWa4gO
7Q85jaKVJQJBAPk3oHMl7FwxtZAZkB34HtXWteDTGs6+OXOd5oN+5spJIXfV4FXd
1HnaSRSQu/fDYuaRo/Ck2Mg8IIxxSy9pxfECQCXaw1nT9zLW29X1IMBu5YJPYoJr
tDYpKAe1iYXXWkA7IvsF7HNGB0l7xsB4bO3kOJkfexRjHqmEX8LuWbsfgkkCQH0S
F6nyLE6Qe+gXjCYeMYtrt9de2qNLABYv9lGjzDtUvEEhyvYM3+dPT0HM6SiMnAPO
r5HDiS/kTQluiib/VGECQQCbioQ1/u30eNjIDlQjyzNx6kWXk+arhu9FYFsQDGbD
TpIM3w6HF2LedvTXVfnusLdNkbtNtfuxfrY1EOkmKRgM
-----END RSA PRIVATE KEY-----
)pem";

constexpr std::string_view kPublicKeySpki = R"pem(-----BEGIN PUBLIC KEY-----
MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQD4N1HhbpjEkVdf4ElmcunBOoV1
3Lbqtk3isVucD+YAndYS4K3sCMNX0iCtAPKNury4yTTAFx9i3N3pDXPAXkAqWOcp
avNMbr7dDU4z6w9nKNRvm+P+hGQJKQIdxKH05Ck1ehS8MuKJh3gvpMS84zJC/3W6
tI3YFTS8MZcUagDg1QIDAQAB
-----END PUBLIC KEY-----
)pem";

constexpr std::string_view kPublicKeyPkcs1 = R"pem(-----BEGIN RSA PUBLIC KEY-----
MIGJAoGBAPg3UeFumMSRV1/gSWZy6cE6hXXctuq2TeKxW5wP5gCd1hLgrewIw1fS
IK0A8o26vLjJNMAXH2Lc3ekNc8BeQCpY5ylq80xuvt0NTjPrD2co1G+b4/6EZAkp
Ah3EofTkKTV6FLwy4omHeC+kxLzjMkL/dbq0jdgVNLwxlxRqAODVAgMBAAE=
-----END RSA PUBLIC KEY-----
)pem";

constexpr std::string_view kEncryptedPrivateKey = R"pem(-----BEGIN ENCRYPTED PRIVATE KEY-----
MIIC3TBXBgkqhkiG9w0BBQ0wSjApBgkqhkiG9w0BBQwwHAQIV0GViHie/kMCAggA
MAwGCCqGSIb3DQIJBQAwHQYJYIZIAWUDBAEqBBDAzYk/2xXtPnHGz3nXN2tTBIIC
gK4tR6YrlswrgBH4sQdGAZN6kdUAKcSnkN5/wbsnWARNUJUzAqtohIvdzAWmnBiU
KAyvRQZhU1UtWhoTy7L+jR58JScMyDwo0cQY/dQ/FFHTsvkDjxaVXkufMuN2cXBv
4U9uDPxy0vBKRn3l2G0yUJrdN0qMr4EPUrvYKlSuO+rMQw+gIRzjr1C80LF+rEDa
SXibKYKEeswWhWY972y+gtfZPXwk+6A64gJoRQViGaWeD6+W69RjOnNEBYeRwDhD
czBm63mbBkFwhS0cS3tlqF+rhACNagZreD0++BqeFdN7fWpEhZgnaLsepsZx4NJE
owGdh0wjfN+Xfqe3DdOF7NBy2a0FBT/zPwCIUtsxVDSh+s9nrlqamrWfJDBnZdej
AiTujpPdK/LlEWZ59vtQo0R7q03mRv7DOKm5LrSmzoyRcR6S5Cq8Z8W5g/ZWypMJ
h73N8LzRc9FRm6JXE2RzO0Ep6/XF0rO2HqwTXYR0cViRQhFKf4ifO5+ypwN1K1rg
oG1rfx/RzoJAzAW1Wx3TkCzE29LyFlu9L2KcPAZy47bJ6NWzDPKMKxYcQieWMLDP
HQbvtTctchkAyGvm+8rIX7dPF7KZD/vcnkwdKRrAsShAjpmXWuwEPcjE0S6Pm01G
PbEpd0RHICg9uB8SRxjDJswU8AvIROKNaMGhmn4EZN8KgYEt8buXf5ZMf2DWo62N
KA53aCoiP9QRjv5Pzg46TwgWmilA9gxrPVB+cB9Se9W4jxxH5/I2vfsKRGII9KCk
MaoRfeyARjgQQmycdeRBn+v5WdjubG0i4CL901dEPauaN8Tf+fh+SgI39IazpVzK
vkG9epWdaQkyscdpkbfM8KI=
-----END ENCRYPTED PRIVATE KEY-----
)pem";

constexpr std::string_view kEcPrivateKey = R"pem(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgkSIMD9J3pAZ9D63j
GwSZQ4qZuJm60WndogiZYB9XwdmhRANCAARyD4d4Gws8VLPFYKUaAitPUarFKmZp
lF47oncKGw318J58WW+DP1dHvefWtpp1RCEnSp7wIAF2rWNwe93g99z+
-----END PRIVATE KEY-----
)pem";

constexpr std::string_view kSignedMessage = "header.payload";
constexpr std::string_view kExpectedSignatureHex =
    "06ce9ad82e20cfab9148ff74dd6b0d6555ff20b811f9ba2a518fbfb662edc66db42df953984ffd44d1a58fa216cf5633b1d10711da6f59fcf315a48"
    "1689a4514fae4b28fef24ad39eddae93f45a29be9eadd5148bce6ea7edb969f5bc8d27b8e8164335ff87887c02696e6a550c00cc129a467d1322e4d"
    "c00a3b5c450baa01f6";

TEST(Rsa, SignsLikeTheReferenceToolInBothKeyFormats) {
    for (auto pem : {kPrivateKeyPkcs8, kPrivateKeyPkcs1}) {
        auto sig = rsa_sha256_sign(pem, kSignedMessage);
        ASSERT_TRUE(sig.has_value()) << sig.error();
        EXPECT_EQ(hex(*sig), kExpectedSignatureHex);
    }
}

TEST(Rsa, VerifiesAndRejectsChangedData) {
    const std::string sig = unhex(kExpectedSignatureHex);
    for (auto pem : {kPublicKeySpki, kPublicKeyPkcs1}) {
        EXPECT_EQ(rsa_sha256_verify(pem, kSignedMessage, sig), true);
        EXPECT_EQ(rsa_sha256_verify(pem, "header.payloaD", sig), false);
        std::string flipped = sig;
        flipped[10] = static_cast<char>(flipped[10] ^ 1);
        EXPECT_EQ(rsa_sha256_verify(pem, kSignedMessage, flipped), false);
        EXPECT_EQ(rsa_sha256_verify(pem, kSignedMessage, ""), false);
    }
}

TEST(Rsa, UnusableKeysAreErrors) {
    const std::string_view bad_private[] = {"", "not a key", kPublicKeySpki, kEncryptedPrivateKey, kEcPrivateKey,
                                            kPrivateKeyPkcs8.substr(0, 200)};
    for (auto pem : bad_private) {
        auto r = rsa_sha256_sign(pem, "x");
        ASSERT_FALSE(r.has_value()) << pem;
        EXPECT_EQ(r.error(), "The private key is not a readable PEM RSA private key.");
    }
    auto v = rsa_sha256_verify("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", "x", "y");
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error(), "The public key is not a readable PEM RSA public key.");
}

}  // namespace
}  // namespace ovt::crypto
