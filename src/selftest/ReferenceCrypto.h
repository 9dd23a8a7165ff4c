// The independent side of the self-test: OpenSSL computes, signs, verifies,
// encrypts and derives what the module is checked against. Plain functions on
// bytes; keys are OpenSSL's own (EVP_PKEY) and live in ReferenceKey.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

struct evp_pkey_st;

class ReferenceKey
{
public:
    ReferenceKey() = default;
    explicit ReferenceKey(evp_pkey_st* key);
    bool Valid() const { return key != nullptr; }
    evp_pkey_st* Get() const { return key.get(); }

    // Fresh keys made by OpenSSL.
    static ReferenceKey GenerateRsa(unsigned bits);
    static ReferenceKey GenerateEc(const std::string& curve);   // "P-256", "P-384", "P-521"
    static ReferenceKey GenerateEd25519();
    // Public keys from the module's values.
    static ReferenceKey RsaPublic(const Bytes& modulus, const Bytes& exponent);
    static ReferenceKey EcPublic(const std::string& curve, const Bytes& point);   // uncompressed point 04||X||Y
    static ReferenceKey Ed25519Public(const Bytes& raw);

    // The public values, as the module takes them.
    Bytes RsaModulus() const;
    Bytes RsaPublicExponent() const;
    Bytes EcPoint() const;        // uncompressed point
    Bytes Ed25519Raw() const;     // the 32 bytes of the public key

private:
    struct Free
    {
        void operator()(evp_pkey_st* key) const;
    };
    std::unique_ptr<evp_pkey_st, Free> key;
};

// An ECDSA signature as PKCS#11 writes it (r||s, both halves the same length)
// as DER's ECDSA-Sig-Value (a SEQUENCE of two INTEGERs); empty when the length
// is odd or zero.
Bytes EcdsaRawToDer(const Bytes& raw);

// Digest by OpenSSL name ("SHA256"); empty when OpenSSL does not know it.
Bytes ReferenceDigest(const std::string& digest, const Bytes& data);

// AES in a mode: "ECB", "CBC" (no padding; data a multiple of 16), "CBC-PAD"
// (PKCS#7 padding), "CTR" (the IV is the whole counter block), "GCM" (the tag,
// 16 bytes, follows the ciphertext; aad as given). Empty on failure.
Bytes ReferenceAesEncrypt(const std::string& mode, const Bytes& key, const Bytes& iv, const Bytes& data,
                          const Bytes& aad = Bytes());

// Signatures. scheme: "PKCS1" (raw data, PKCS#1 v1.5 type 1 padding), "PSS"
// (data is the hash; salt length the hash's), "ECDSA" (data is the hash;
// signature r||s as PKCS#11 writes it), "EDDSA" (the message). digest: the
// hash for hash-and-sign ("SHA256") or "" for signing data as given; for PSS
// the hash that was taken.
Bytes ReferenceSign(const ReferenceKey& key, const std::string& scheme, const std::string& digest, const Bytes& data);
bool ReferenceVerify(const ReferenceKey& key, const std::string& scheme, const std::string& digest, const Bytes& data,
                     const Bytes& signature);

// RSA encryption with "PKCS1" or "OAEP" (SHA-1 and MGF1 with SHA-1).
Bytes ReferenceRsaEncrypt(const ReferenceKey& key, const std::string& padding, const Bytes& data);

// ECDH: the shared secret (X coordinate) of `own` and the peer's public key.
Bytes ReferenceEcdh(const ReferenceKey& own, const ReferenceKey& peer);

// Upper-case hexadecimal, no separators.
std::string HexBytes(const Bytes& bytes);
