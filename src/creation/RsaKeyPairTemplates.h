// What the RSA key pair page turns its fields into: the parsed numbers, the two
// key templates and the identifier computed from a modulus. No controls here.
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include <cstdint>
#include <string>
#include <vector>

// Modulus size: decimal digits only, 0 to 4294967295.
bool ParseModulusBits(const wxString& text, CK_ULONG& bits);
// Public exponent: 1 to 8 hexadecimal digits (no prefix, sign or blank), at most 0x7FFFFFFF.
bool ParsePublicExponent(const wxString& text, uint32_t& exponent);

// The choices of the page once read and checked.
struct RsaKeyPairChoices
{
    CK_ULONG modulusBits = 0;
    uint32_t publicExponent = 0;
    std::string label;          // UTF-8 bytes; empty: no CKA_LABEL
    std::vector<CK_BYTE> id;    // empty: no CKA_ID
    bool publicIsToken = false;
    bool privateIsToken = false;
    bool privateNotPrivate = false;  // "Private Key has CKA_PRIVATE to false"
    bool noDecrypt = false;          // "Private Key has CKA_DECRYPT to false"
};

// The public and private key templates of one generation. Every value pointer
// points into this object, which therefore can be neither copied nor moved.
class RsaKeyPairTemplates
{
public:
    explicit RsaKeyPairTemplates(const RsaKeyPairChoices& choices);
    RsaKeyPairTemplates(const RsaKeyPairTemplates&) = delete;
    RsaKeyPairTemplates& operator=(const RsaKeyPairTemplates&) = delete;

    std::vector<CK_ATTRIBUTE> publicTemplate;
    std::vector<CK_ATTRIBUTE> privateTemplate;

private:
    CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    CK_KEY_TYPE keyType = CKK_RSA;
    CK_BBOOL trueValue = CK_TRUE;
    CK_BBOOL publicToken;
    CK_BBOOL privateToken;
    CK_BBOOL privateFlag;
    CK_BBOOL decryptAllowed;
    CK_ULONG modulusBits;
    CK_BYTE exponent[4];
    std::string label;
    std::vector<CK_BYTE> id;
};

// The exponent as the 4 bytes of CKA_PUBLIC_EXPONENT, most significant first.
void PublicExponentBytes(uint32_t exponent, CK_BYTE bytes[4]);

// CKA_ID computed from a modulus: SHA-1 (20 bytes) of the modulus read as a
// positive big-endian integer, that is with one zero byte hashed first when its
// first byte is 0x80 or more.
std::vector<CK_BYTE> IdentifierFromModulus(const CK_BYTE* modulus, size_t length);
