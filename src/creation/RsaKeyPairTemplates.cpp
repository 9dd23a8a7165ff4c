/*
 * Turns the text of the RSA page into numbers, and the checked choices into the attribute lists
 * for C_GenerateKeyPair. The parsers write their output only on success. The template object holds
 * its own copies of the values and fills both lists with pointers to them, so it has to outlive
 * the call that uses the lists. The identifier is computed separately, once a modulus exists.
 */
#include "creation/RsaKeyPairTemplates.h"

#include "vocab/NumberText.h"

#include <openssl/evp.h>

// The UINT32_MAX bound makes the cast lossless even where CK_ULONG has 32 bits, as on Windows.
bool ParseModulusBits(const wxString& text, CK_ULONG& bits)
{
    uint64_t value = 0;
    if (!ParseDecimal(text, 0, UINT32_MAX, value))
        return false;
    bits = static_cast<CK_ULONG>(value);
    return true;
}

// Both limits matter: "80000000" has only eight digits but exceeds INT32_MAX and is refused, while
// "00010001" is accepted as 65537.
bool ParsePublicExponent(const wxString& text, uint32_t& exponent)
{
    uint64_t value = 0;
    if (!ParseHexNumber(text, 8, INT32_MAX, value))
        return false;
    exponent = static_cast<uint32_t>(value);
    return true;
}

// 65537 is 0x00010001 and becomes 00 01 00 01; the leading zero byte is kept, as the attribute has
// a fixed size of four bytes.
void PublicExponentBytes(uint32_t exponent, CK_BYTE bytes[4])
{
    bytes[0] = static_cast<CK_BYTE>(exponent >> 24);
    bytes[1] = static_cast<CK_BYTE>(exponent >> 16);
    bytes[2] = static_cast<CK_BYTE>(exponent >> 8);
    bytes[3] = static_cast<CK_BYTE>(exponent);
}

// Two choices are worded as negations and are inverted here: privateNotPrivate gives CKA_PRIVATE
// false, noDecrypt gives decryptAllowed false.
RsaKeyPairTemplates::RsaKeyPairTemplates(const RsaKeyPairChoices& choices)
    : publicToken(choices.publicIsToken ? CK_TRUE : CK_FALSE),
      privateToken(choices.privateIsToken ? CK_TRUE : CK_FALSE),
      privateFlag(choices.privateNotPrivate ? CK_FALSE : CK_TRUE),
      decryptAllowed(choices.noDecrypt ? CK_FALSE : CK_TRUE),
      modulusBits(choices.modulusBits),
      label(choices.label),
      id(choices.id)
{
    PublicExponentBytes(choices.publicExponent, exponent);

    // decryptAllowed also drives encryption and wrapping here, and unwrapping in the private
    // template. With noDecrypt set, the pair can only sign and verify.
    publicTemplate = {
        {CKA_CLASS, &publicClass, sizeof publicClass},
        {CKA_KEY_TYPE, &keyType, sizeof keyType},
        {CKA_TOKEN, &publicToken, sizeof publicToken},
        {CKA_ENCRYPT, &decryptAllowed, sizeof decryptAllowed},
        {CKA_VERIFY, &trueValue, sizeof trueValue},
        {CKA_WRAP, &decryptAllowed, sizeof decryptAllowed},
        {CKA_MODULUS_BITS, &modulusBits, sizeof modulusBits},
        {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent},
    };
    privateTemplate = {
        {CKA_CLASS, &privateClass, sizeof privateClass},
        {CKA_KEY_TYPE, &keyType, sizeof keyType},
        {CKA_TOKEN, &privateToken, sizeof privateToken},
        {CKA_PRIVATE, &privateFlag, sizeof privateFlag},
        {CKA_SENSITIVE, &trueValue, sizeof trueValue},
        {CKA_DECRYPT, &decryptAllowed, sizeof decryptAllowed},
        {CKA_SIGN, &trueValue, sizeof trueValue},
        {CKA_UNWRAP, &decryptAllowed, sizeof decryptAllowed},
    };
    // Both keys share the label and identifier bytes.
    if (!label.empty())
    {
        // The entry points at the member string, not at the caller's. Growing the template vectors
        // moves the entries but not these bytes; changing label afterwards could leave the
        // pointers dangling.
        const CK_ATTRIBUTE entry = {CKA_LABEL, label.data(), static_cast<CK_ULONG>(label.size())};
        publicTemplate.push_back(entry);
        privateTemplate.push_back(entry);
    }
    if (!id.empty())
    {
        const CK_ATTRIBUTE entry = {CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())};
        publicTemplate.push_back(entry);
        privateTemplate.push_back(entry);
    }
}

// The length test comes first so that modulus[0] is not read from an empty buffer. A 256-byte
// modulus starting with 0xC1 is hashed as 257 bytes, one starting with 0x7F as it is. A failed
// digest step yields an empty vector, and the context is freed on that path too.
std::vector<CK_BYTE> IdentifierFromModulus(const CK_BYTE* modulus, size_t length)
{
    std::vector<CK_BYTE> digest(20);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context)
        return {};
    const CK_BYTE zero = 0;
    unsigned int size = 0;
    const bool ok = EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1 &&
                    (length == 0 || modulus[0] < 0x80 || EVP_DigestUpdate(context, &zero, 1) == 1) &&
                    EVP_DigestUpdate(context, modulus, length) == 1 &&
                    EVP_DigestFinal_ex(context, digest.data(), &size) == 1 && size == digest.size();
    EVP_MD_CTX_free(context);
    if (!ok)
        return {};
    return digest;
}
