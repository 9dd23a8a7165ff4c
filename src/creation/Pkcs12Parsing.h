// Reading a PKCS#12 file into what the import creates: the user's certificate
// and its parts, and the private key's components with the shared CKA_ID. No
// control is involved; a fuzzing harness can call ParsePkcs12 directly.
#pragma once

#include "vocab/SecureBytes.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <vector>

enum class Pkcs12Status
{
    Ok,
    InvalidFormat,   // not a DER PKCS#12 structure
    BadPassword,     // PKCS12_parse refused it (wrong password or an unsupported cipher)
    NoCertificate,
    NoPrivateKey,
    UnknownKeyType,  // neither a complete RSA key nor an EC key on a named curve, or its parts disagree
};

enum class Pkcs12KeyKind
{
    Rsa,
    Ec,
};

// RSA components in minimal big-endian form.
struct RsaComponents
{
    SecureBytes modulus, publicExponent, privateExponent, prime1, prime2, exponent1, exponent2, coefficient;
};

struct EcComponents
{
    std::vector<CK_BYTE> params;   // DER of the named curve's object identifier
    std::vector<CK_BYTE> point;    // DER OCTET STRING of the uncompressed point 04||X||Y
    SecureBytes value;             // private scalar, padded to the field size
};

struct CertificateParts
{
    std::vector<CK_BYTE> der;
    std::vector<CK_BYTE> subject;
    std::vector<CK_BYTE> issuer;   // empty when the certificate has none
    std::vector<CK_BYTE> serial;   // DER INTEGER; empty when the certificate has none
};

struct Pkcs12Contents
{
    CertificateParts certificate;
    Pkcs12KeyKind kind = Pkcs12KeyKind::Rsa;
    RsaComponents rsa;
    EcComponents ec;
    // SHA-1 of the RSA modulus (no leading zero) or of the uncompressed EC point.
    std::vector<CK_BYTE> id;
};

// Decodes and decrypts the file's bytes with the UTF-8 password (NUL-terminated).
// Further (CA) certificates in the file are ignored.
Pkcs12Status ParsePkcs12(const CK_BYTE* data, size_t size, const char* password, Pkcs12Contents& contents);

// The parts of a private key (RSA with all its components, or EC on a named
// curve) and the CKA_ID, after checking that they agree; false for any other key.
// The key-file import shares them.
bool ReadPrivateKey(EVP_PKEY* key, Pkcs12Contents& contents);
// The certificate's encoding, subject, issuer and serial number.
bool ReadCertificateParts(const X509* certificate, CertificateParts& parts);

// DER OCTET STRING around an EC point (long-form length from 128 bytes on).
std::vector<CK_BYTE> EcPointOctetString(const CK_BYTE* point, size_t size);
