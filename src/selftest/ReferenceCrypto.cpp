/*
 * Wraps OpenSSL's EVP calls in functions on byte vectors, so that a module's output can be
 * compared with, or verified by, a second implementation. A ReferenceKey owns one EVP_PKEY,
 * generated or built from raw public values, and the sign, verify, encrypt and derive functions
 * borrow it. Failures are reported by value, as an empty vector, false or a key whose Valid is
 * false, so callers must test what they get. ECDSA signatures are r||s outside and DER inside
 * OpenSSL, so they pass through DerToRaw on the way out and EcdsaRawToDer on the way in.
 */
#include "selftest/ReferenceCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

namespace
{
// One deleter overloaded for several OpenSSL types, so that Owned picks the matching free function
// and the early returns below need no clean-up.
struct CtxFree
{
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
    void operator()(BIGNUM* b) const { BN_free(b); }
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
    void operator()(EVP_MD* m) const { EVP_MD_free(m); }
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
template <class T>
using Owned = std::unique_ptr<T, CtxFree>;

// The number is written big-endian at its minimal length, without leading zero bytes: the exponent
// 65537 gives 01 00 01.
Bytes BnParam(EVP_PKEY* key, const char* name)
{
    BIGNUM* raw = nullptr;
    if (!key || EVP_PKEY_get_bn_param(key, name, &raw) != 1)
        return {};
    // OpenSSL allocated the number because raw was null on entry, so it has to be freed here.
    Owned<BIGNUM> bn(raw);
    Bytes out(static_cast<size_t>(BN_num_bytes(bn.get())));
    BN_bn2bin(bn.get(), out.data());
    return out;
}

// Turns the parameters collected in the builder into a key that the returned ReferenceKey owns.
// The builder stays the caller's to free.
ReferenceKey FromData(const char* type, OSSL_PARAM_BLD* builder, int selection)
{
    Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder));
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1)
        return ReferenceKey();
    return ReferenceKey(key);
}

// The digest is OpenSSL's own built-in object and must not be freed. An empty or unknown name
// gives null.
const EVP_MD* Md(const std::string& digest)
{
    return digest.empty() ? nullptr : EVP_get_digestbyname(digest.c_str());
}


// A DER INTEGER drops leading zeros and may gain one to stay positive, so r and s vary in length.
// Each is padded on the left to `half` bytes, which makes a P-256 signature exactly 64 bytes. A
// number too long for its half gives an empty result.
Bytes DerToRaw(const Bytes& der, size_t half)
{
    // d2i_ECDSA_SIG advances the pointer it is given, hence a separate one.
    const unsigned char* p = der.data();
    Owned<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    if (!sig)
        return {};
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    // r and s are only lent here: they still belong to sig and must not be freed.
    ECDSA_SIG_get0(sig.get(), &r, &s);
    Bytes out(2 * half);
    if (BN_bn2binpad(r, out.data(), static_cast<int>(half)) < 0 ||
        BN_bn2binpad(s, out.data() + half, static_cast<int>(half)) < 0)
        return {};
    return out;
}

// Rounds up to whole bytes: 256 bits give 32, and 521 bits give (521 + 7) / 8 = 66.
size_t EcHalf(EVP_PKEY* key)
{
    return static_cast<size_t>((EVP_PKEY_get_bits(key) + 7) / 8);
}

// Sets the RSA padding (and PSS's hash and salt) of a sign, verify or encrypt context.
bool SetRsaScheme(EVP_PKEY_CTX* ctx, const std::string& scheme, const std::string& digest)
{
    if (scheme == "PKCS1")
        return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
    // The padding mode has to be set first, because OpenSSL refuses a salt length outside PSS. The
    // salt is as long as the digest, 32 bytes for SHA256, and MGF1 uses the same hash.
    if (scheme == "PSS")
        return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
               EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_DIGEST) == 1 &&
               (digest.empty() || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, Md(digest)) == 1);
    // ECDSA and EDDSA come through here too and have no padding to set.
    return true;
}
} // namespace

Bytes EcdsaRawToDer(const Bytes& raw)
{
    if (raw.empty() || raw.size() % 2 != 0)
        return {};
    const int half = static_cast<int>(raw.size() / 2);
    Owned<ECDSA_SIG> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(raw.data(), half, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + half, half, nullptr);
    // ECDSA_SIG_set0 takes over r and s only when it succeeds, so on this failing path both are
    // still ours to free. BN_free accepts null.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1)
    {
        BN_free(r);
        BN_free(s);
        return {};
    }
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the output itself, which is why it is released with
    // OPENSSL_free once copied.
    const int length = i2d_ECDSA_SIG(sig.get(), &der);
    if (length <= 0)
        return {};
    Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

void ReferenceKey::Free::operator()(evp_pkey_st* k) const
{
    EVP_PKEY_free(k);
}

// Takes ownership of the key. Null is allowed and makes an invalid key, so the factories below can
// pass on the result of a failed OpenSSL call directly.
ReferenceKey::ReferenceKey(evp_pkey_st* k) : key(k) {}

ReferenceKey ReferenceKey::GenerateRsa(unsigned bits)
{
    return ReferenceKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

ReferenceKey ReferenceKey::GenerateEc(const std::string& curve)
{
    return ReferenceKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve.c_str()));
}

ReferenceKey ReferenceKey::GenerateEd25519()
{
    return ReferenceKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
}

// Both values are unsigned big-endian numbers. The builder keeps pointers to n and e until
// FromData converts it, so they must live until that call.
ReferenceKey ReferenceKey::RsaPublic(const Bytes& modulus, const Bytes& exponent)
{
    Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
    Owned<BIGNUM> n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
    Owned<BIGNUM> e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
    if (!builder || !n || !e || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
        return ReferenceKey();
    return FromData("RSA", builder.get(), EVP_PKEY_PUBLIC_KEY);
}

ReferenceKey ReferenceKey::EcPublic(const std::string& curve, const Bytes& point)
{
    Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
    // The length 0 tells OpenSSL to measure the curve name as null-terminated text.
    if (!builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve.c_str(), 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1)
        return ReferenceKey();
    return FromData("EC", builder.get(), EVP_PKEY_PUBLIC_KEY);
}

ReferenceKey ReferenceKey::Ed25519Public(const Bytes& raw)
{
    return ReferenceKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
}

Bytes ReferenceKey::RsaModulus() const
{
    return BnParam(key.get(), OSSL_PKEY_PARAM_RSA_N);
}

Bytes ReferenceKey::RsaPublicExponent() const
{
    return BnParam(key.get(), OSSL_PKEY_PARAM_RSA_E);
}

// The first call, without a buffer, only asks the length; the second fills it in. An uncompressed
// P-256 point has 1 + 2 * 32 = 65 bytes.
Bytes ReferenceKey::EcPoint() const
{
    size_t length = 0;
    if (!key || EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length) != 1)
        return {};
    Bytes out(length);
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &length) != 1)
        return {};
    out.resize(length);
    return out;
}

Bytes ReferenceKey::Ed25519Raw() const
{
    size_t length = 0;
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), nullptr, &length) != 1)
        return {};
    Bytes out(length);
    if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1)
        return {};
    return out;
}

Bytes ReferenceDigest(const std::string& digest, const Bytes& data)
{
    const EVP_MD* md = Md(digest);
    if (!md)
        return {};
    Bytes out(static_cast<size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1)
        return {};
    out.resize(length);
    return out;
}

Bytes ReferenceAesEncrypt(const std::string& mode, const Bytes& key, const Bytes& iv, const Bytes& data,
                          const Bytes& aad)
{
    // CBC and CBC-PAD are the same OpenSSL cipher and differ only in the padding switch below. A
    // 32-byte key with CBC-PAD gives the name AES-256-CBC.
    const std::string cipherMode = mode == "CBC-PAD" ? "CBC" : mode;
    const std::string name = "AES-" + std::to_string(key.size() * 8) + "-" + cipherMode;
    Owned<EVP_CIPHER> cipher(EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr));
    Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx)
        return {};
    const bool gcm = mode == "GCM";
    // The cipher is set alone first, because GCM's IV length has to be known before the IV is
    // given; the key and the IV follow in a second Init.
    if (EVP_EncryptInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, nullptr) != 1)
        return {};
    if (gcm && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1)
        return {};
    if (EVP_EncryptInit_ex2(ctx.get(), nullptr, key.data(), iv.empty() ? nullptr : iv.data(), nullptr) != 1)
        return {};
    // OpenSSL pads by default. Without this call ECB and CBC would gain a block that a module's
    // unpadded output does not have.
    EVP_CIPHER_CTX_set_padding(ctx.get(), mode == "CBC-PAD" ? 1 : 0);
    int length = 0;
    // A null output buffer marks the input as additional authenticated data, which has to come
    // before the plaintext.
    if (gcm && !aad.empty() &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1)
        return {};
    // Padding adds at most one 16-byte block, so the spare room covers it: 37 bytes become 48 with
    // CBC-PAD.
    Bytes out(data.size() + 32);
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &length, data.data(), static_cast<int>(data.size())) != 1)
        return {};
    int last = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + length, &last) != 1)
        return {};
    out.resize(static_cast<size_t>(length + last));
    if (gcm)
    {
        // The tag can be read only after the Final call above.
        unsigned char tag[16];
        if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, sizeof tag, tag) != 1)
            return {};
        out.insert(out.end(), tag, tag + sizeof tag);
    }
    return out;
}

Bytes ReferenceSign(const ReferenceKey& key, const std::string& scheme, const std::string& digest, const Bytes& data)
{
    if (!key.Valid())
        return {};
    size_t length = 0;
    // PSS stays out of this branch even with a digest name: its data is already the hash, and
    // hashing it again would give a signature over something else.
    if (scheme == "EDDSA" || (scheme != "PSS" && !digest.empty()))
    {
        // One-shot hash-and-sign (and EdDSA, which signs the message).
        Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
        EVP_PKEY_CTX* pctx = nullptr;
        if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, scheme == "EDDSA" ? nullptr : Md(digest), nullptr,
                                       key.Get()) != 1 ||
            !SetRsaScheme(pctx, scheme, digest) ||
            EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1)
            return {};
        Bytes out(length);
        if (EVP_DigestSign(ctx.get(), out.data(), &length, data.data(), data.size()) != 1)
            return {};
        // The length asked for first is an upper bound. A DER signature is often shorter, so the
        // unused tail is cut off.
        out.resize(length);
        return scheme == "ECDSA" ? DerToRaw(out, EcHalf(key.Get())) : out;
    }
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.Get(), nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || !SetRsaScheme(ctx.get(), scheme, digest) ||
        (scheme == "PSS" && EVP_PKEY_CTX_set_signature_md(ctx.get(), Md(digest)) != 1) ||
        EVP_PKEY_sign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1)
        return {};
    Bytes out(length);
    if (EVP_PKEY_sign(ctx.get(), out.data(), &length, data.data(), data.size()) != 1)
        return {};
    out.resize(length);
    return scheme == "ECDSA" ? DerToRaw(out, EcHalf(key.Get())) : out;
}

bool ReferenceVerify(const ReferenceKey& key, const std::string& scheme, const std::string& digest, const Bytes& data,
                     const Bytes& signature)
{
    if (!key.Valid())
        return false;
    // An r||s of odd or zero length comes back empty and counts as a failed verification.
    const Bytes sig = scheme == "ECDSA" ? EcdsaRawToDer(signature) : signature;
    if (sig.empty())
        return false;
    // The same condition as in ReferenceSign. The two must agree, or one side would hash data that
    // the other takes as a finished hash.
    if (scheme == "EDDSA" || (scheme != "PSS" && !digest.empty()))
    {
        Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
        EVP_PKEY_CTX* pctx = nullptr;
        return ctx &&
               EVP_DigestVerifyInit(ctx.get(), &pctx, scheme == "EDDSA" ? nullptr : Md(digest), nullptr,
                                    key.Get()) == 1 &&
               SetRsaScheme(pctx, scheme, digest) &&
               EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), data.data(), data.size()) == 1;
    }
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.Get(), nullptr));
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 && SetRsaScheme(ctx.get(), scheme, digest) &&
           (scheme != "PSS" || EVP_PKEY_CTX_set_signature_md(ctx.get(), Md(digest)) == 1) &&
           EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), data.data(), data.size()) == 1;
}

// Both paddings are random, so two calls with the same data give different ciphertexts. The result
// can be checked by decrypting it, not by comparing bytes.
Bytes ReferenceRsaEncrypt(const ReferenceKey& key, const std::string& padding, const Bytes& data)
{
    if (!key.Valid())
        return {};
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.Get(), nullptr));
    size_t length = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding == "OAEP" ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING) != 1 ||
        (padding == "OAEP" && (EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) != 1 ||
                               EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha1()) != 1)) ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &length, data.data(), data.size()) != 1)
        return {};
    Bytes out(length);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &length, data.data(), data.size()) != 1)
        return {};
    out.resize(length);
    return out;
}

// `own` has to hold a private key, and both keys must be on the same curve. On P-256 the secret
// has 32 bytes.
Bytes ReferenceEcdh(const ReferenceKey& own, const ReferenceKey& peer)
{
    if (!own.Valid() || !peer.Valid())
        return {};
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.Get(), nullptr));
    size_t length = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.Get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1)
        return {};
    Bytes out(length);
    if (EVP_PKEY_derive(ctx.get(), out.data(), &length) != 1)
        return {};
    out.resize(length);
    return out;
}

std::string HexBytes(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * bytes.size());
    for (unsigned char b : bytes)
    {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}
