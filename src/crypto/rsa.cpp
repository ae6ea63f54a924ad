/*
 * Signs data and checks signatures with RSA keys given as PEM text, hashing with SHA-256. Both
 * entry points decode the key through read_pem_key and then drive an EVP digest context. The key,
 * context and decoder are held in unique_ptr with custom deleters, so returns on any path free
 * them. OpenSSL's error queue is cleared after decoding, and on signing and verifying failures, so
 * leftover entries do not reach later OpenSSL calls on the thread.
 */
#define OPENSSL_NO_DEPRECATED
#include "crypto/rsa.hpp"

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace ovt::crypto {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct DecoderFree {
    void operator()(OSSL_DECODER_CTX* c) const { OSSL_DECODER_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Reads one PEM key of the wanted part. No pass phrase is offered, so an
// encrypted key fails instead of prompting on the terminal.
Pkey read_pem_key(std::string_view pem, int selection) {
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<OSSL_DECODER_CTX, DecoderFree> dctx(
        OSSL_DECODER_CTX_new_for_pkey(&raw, "PEM", nullptr, "RSA", selection, nullptr, nullptr));
    if (!dctx) return nullptr;
    const auto* data = reinterpret_cast<const unsigned char*>(pem.data());
    std::size_t len = pem.size();
    const int ok = OSSL_DECODER_from_data(dctx.get(), &data, &len);
    // Decoding can leave entries on the thread's error queue even on success; they are cleared
    // here whatever the outcome.
    ERR_clear_error();
    // raw is wrapped before ok is checked, so whatever it holds is freed when decoding fails as
    // well.
    Pkey key(raw);
    if (ok != 1) return nullptr;
    return key;
}

}  // namespace

Result<std::string> rsa_sha256_sign(std::string_view private_key_pem, std::string_view data) {
    Pkey key = read_pem_key(private_key_pem, OSSL_KEYMGMT_SELECT_PRIVATE_KEY);
    if (!key) return fail("The private key is not a readable PEM RSA private key.");
    MdCtx ctx(EVP_MD_CTX_new());
    // The first EVP_DigestSign call, with a null buffer, only reports the largest signature size.
    // The second call writes the signature and may lower len, hence the resize afterwards.
    std::size_t len = 0;
    if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key.get(), nullptr) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
        ERR_clear_error();
        return fail("Signing with the RSA private key failed.");
    }
    std::string sig(len, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
        ERR_clear_error();
        return fail("Signing with the RSA private key failed.");
    }
    sig.resize(len);
    return sig;
}

Result<bool> rsa_sha256_verify(std::string_view public_key_pem, std::string_view data, std::string_view signature) {
    Pkey key = read_pem_key(public_key_pem, OSSL_KEYMGMT_SELECT_PUBLIC_KEY);
    if (!key) return fail("The public key is not a readable PEM RSA public key.");
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key.get(), nullptr) != 1) {
        ERR_clear_error();
        return fail("Checking the RSA signature failed.");
    }
    // Only 1 counts as a match. A mismatch (0) and any negative error code both come back as false
    // rather than as an error Result.
    const int rc = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                    reinterpret_cast<const unsigned char*>(data.data()), data.size());
    ERR_clear_error();
    return rc == 1;
}

}  // namespace ovt::crypto
