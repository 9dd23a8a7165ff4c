// File contents of the object tree's export commands, without any control:
// certificates as DER or PEM, public keys as SubjectPublicKeyInfo built with
// OpenSSL from the key's attributes.
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include <string>
#include <vector>

enum class ExportFormat { Der, Pem };

// Key type of Montgomery keys (X25519, X448), which this header version lacks.
constexpr CK_KEY_TYPE keyTypeMontgomery = 0x41UL;

// The attributes a public key is rebuilt from.
struct PublicKeyParts
{
    CK_KEY_TYPE keyType = CKK_RSA;
    std::vector<CK_BYTE> modulus;          // RSA: CKA_MODULUS
    std::vector<CK_BYTE> publicExponent;   // RSA: CKA_PUBLIC_EXPONENT
    std::vector<CK_BYTE> ecParams;         // EC, Edwards, Montgomery: CKA_EC_PARAMS
    std::vector<CK_BYTE> ecPoint;          // EC, Edwards, Montgomery: CKA_EC_POINT
};

// The certificate's encoding (CKA_VALUE) as it goes into the file: the bytes
// themselves, or a PEM "CERTIFICATE" block of them.
std::vector<CK_BYTE> CertificateFileBytes(const std::vector<CK_BYTE>& der, ExportFormat format);

// OpenSSL's short name of the curve that CKA_EC_PARAMS names, either by its
// object identifier or as a printable string ("edwards25519"); empty when the
// value names no curve OpenSSL knows (explicit parameters included).
std::string CurveName(const std::vector<CK_BYTE>& ecParams);

// The SubjectPublicKeyInfo of the key, DER or PEM ("PUBLIC KEY"); false with
// the reason in `problem` when the attributes do not make a key.
bool PublicKeyFileBytes(const PublicKeyParts& key, ExportFormat format, std::vector<CK_BYTE>& out,
                        wxString& problem);

