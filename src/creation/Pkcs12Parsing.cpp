#include "creation/Pkcs12Parsing.h"

#include "creation/CertificateParsing.h"
#include "creation/OpenSslHandles.h"

#include <openssl/asn1.h>
#include <openssl/core_names.h>
#include <openssl/err.h>

#include <climits>
#include <initializer_list>

namespace {

struct OctetStringDeleter { void operator()(ASN1_OCTET_STRING* p) const { ASN1_OCTET_STRING_free(p); } };
struct PkeyCtxDeleter { void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); } };

// The parts of the key agree with each other. OpenSSL reads a key from a file
// without this check, and a module would store a damaged key as it is: for
// RSA, n = p * q with p and q prime and the CRT exponents and coefficient
// derived from them; for EC, a private value in range whose multiple of the
// generator is the public point.
bool KeyPartsAgree(EVP_PKEY* key)
{
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    return context && EVP_PKEY_pairwise_check(context.get()) == 1;
}

// A BIGNUM parameter of the key, or null when the key lacks it.
BignumPtr KeyNumber(const EVP_PKEY* key, const char* name)
{
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1)
        return nullptr;
    return BignumPtr(number);
}

// Minimal big-endian bytes of a key parameter; false when the key lacks it.
bool KeyComponent(const EVP_PKEY* key, const char* name, SecureBytes& bytes)
{
    BignumPtr number = KeyNumber(key, name);
    if (!number)
        return false;
    bytes = SecureBytes(static_cast<size_t>(BN_num_bytes(number.get())));
    if (!bytes.empty())
        BN_bn2bin(number.get(), bytes.data());
    return true;
}

// Big-endian bytes of a key parameter, left-padded to `width`.
bool PaddedKeyComponent(const EVP_PKEY* key, const char* name, size_t width, SecureBytes& bytes)
{
    BignumPtr number = KeyNumber(key, name);
    if (!number || width > static_cast<size_t>(INT_MAX))
        return false;
    bytes = SecureBytes(width);
    return width > 0 && BN_bn2binpad(number.get(), bytes.data(), static_cast<int>(width)) == static_cast<int>(width);
}

bool ReadRsaKey(const EVP_PKEY* key, Pkcs12Contents& contents)
{
    RsaComponents& rsa = contents.rsa;
    // A key without its CRT components is refused as a whole: none of it is sent.
    if (!KeyComponent(key, OSSL_PKEY_PARAM_RSA_N, rsa.modulus) ||
        !KeyComponent(key, OSSL_PKEY_PARAM_RSA_E, rsa.publicExponent) ||
        !KeyComponent(key, OSSL_PKEY_PARAM_RSA_D, rsa.privateExponent) ||
        !KeyComponent(key, OSSL_PKEY_PARAM_RSA_FACTOR1, rsa.prime1) ||
        !KeyComponent(key, OSSL_PKEY_PARAM_RSA_FACTOR2, rsa.prime2) ||
        !KeyComponent(key, OSSL_PKEY_PARAM_RSA_EXPONENT1, rsa.exponent1) ||
        !KeyComponent(key, OSSL_PKEY_PARAM_RSA_EXPONENT2, rsa.exponent2) ||
        !KeyComponent(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, rsa.coefficient))
        return false;
    // A file can also carry the missing components as zeros.
    for (const SecureBytes* part : {&rsa.modulus, &rsa.publicExponent, &rsa.privateExponent, &rsa.prime1,
                                    &rsa.prime2, &rsa.exponent1, &rsa.exponent2, &rsa.coefficient})
        if (part->empty())
            return false;
    contents.kind = Pkcs12KeyKind::Rsa;
    contents.id = Sha1(rsa.modulus.data(), rsa.modulus.size());
    return contents.id.size() == 20;
}

bool ReadEcKey(EVP_PKEY* key, Pkcs12Contents& contents)
{
    EcComponents& ec = contents.ec;
    // Only keys on a named curve: their parameters are the curve's identifier.
    char curve[80];
    size_t curveLength = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, &curveLength) != 1)
        return false;
    unsigned char* out = nullptr;
    const int paramsLength = i2d_KeyParams(key, &out);
    OpenSslBuffer params(out);
    if (paramsLength < 2 || !out || out[0] != V_ASN1_OBJECT)
        return false;
    ec.params.assign(out, out + paramsLength);

    // The field size follows from the encoded public point: 04||X||Y (or 06/07
    // hybrid) holds two coordinates, 02/03||X (compressed) one.
    size_t encodedLength = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &encodedLength) != 1 ||
        encodedLength < 2)
        return false;
    std::vector<CK_BYTE> encoded(encodedLength);
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size(),
                                        &encodedLength) != 1)
        return false;
    const bool compressed = encoded[0] == 0x02 || encoded[0] == 0x03;
    const size_t fieldSize = compressed ? encodedLength - 1 : (encodedLength - 1) / 2;

    SecureBytes x, y;
    if (!PaddedKeyComponent(key, OSSL_PKEY_PARAM_EC_PUB_X, fieldSize, x) ||
        !PaddedKeyComponent(key, OSSL_PKEY_PARAM_EC_PUB_Y, fieldSize, y) ||
        !PaddedKeyComponent(key, OSSL_PKEY_PARAM_PRIV_KEY, fieldSize, ec.value))
        return false;
    std::vector<CK_BYTE> point{0x04};
    point.insert(point.end(), x.data(), x.data() + x.size());
    point.insert(point.end(), y.data(), y.data() + y.size());
    ec.point = EcPointOctetString(point.data(), point.size());
    contents.kind = Pkcs12KeyKind::Ec;
    contents.id = Sha1(point.data(), point.size());
    return !ec.point.empty() && contents.id.size() == 20;
}

Pkcs12Status Parse(const CK_BYTE* data, size_t size, const char* password, Pkcs12Contents& contents)
{
    if (size == 0 || size > static_cast<size_t>(LONG_MAX))
        return Pkcs12Status::InvalidFormat;
    const unsigned char* p = data;
    Pkcs12Ptr file(d2i_PKCS12(nullptr, &p, static_cast<long>(size)));
    if (!file)
        return Pkcs12Status::InvalidFormat;

    EVP_PKEY* rawKey = nullptr;
    X509* rawCertificate = nullptr;
    STACK_OF(X509)* rawAuthorities = nullptr;
    const int parsed = PKCS12_parse(file.get(), password, &rawKey, &rawCertificate, &rawAuthorities);
    PkeyPtr key(rawKey);
    X509Ptr certificate(rawCertificate);
    X509StackPtr authorities(rawAuthorities);
    if (parsed != 1)
        return Pkcs12Status::BadPassword;
    if (!certificate)
        return Pkcs12Status::NoCertificate;
    if (!key)
        return Pkcs12Status::NoPrivateKey;

    if (!ReadCertificateParts(certificate.get(), contents.certificate))
        return Pkcs12Status::NoCertificate;
    return ReadPrivateKey(key.get(), contents) ? Pkcs12Status::Ok : Pkcs12Status::UnknownKeyType;
}

} // namespace

bool ReadCertificateParts(const X509* certificate, CertificateParts& parts)
{
    return EncodeCertificate(certificate, parts.der) &&
           EncodeSubject(certificate, parts.subject) != PartEncoding::Failed &&
           EncodeIssuer(certificate, parts.issuer) != PartEncoding::Failed &&
           EncodeSerialNumber(certificate, parts.serial) != PartEncoding::Failed;
}

bool ReadPrivateKey(EVP_PKEY* key, Pkcs12Contents& contents)
{
    if (EVP_PKEY_is_a(key, "RSA"))
        return ReadRsaKey(key, contents) && KeyPartsAgree(key);
    if (EVP_PKEY_is_a(key, "EC"))
        return ReadEcKey(key, contents) && KeyPartsAgree(key);
    return false;
}

Pkcs12Status ParsePkcs12(const CK_BYTE* data, size_t size, const char* password, Pkcs12Contents& contents)
{
    contents = Pkcs12Contents();
    const Pkcs12Status status = Parse(data, size, password, contents);
    if (status != Pkcs12Status::Ok)
        contents = Pkcs12Contents();   // no half-read key stays behind
    ERR_clear_error();
    return status;
}

std::vector<CK_BYTE> EcPointOctetString(const CK_BYTE* point, size_t size)
{
    std::vector<CK_BYTE> der;
    std::unique_ptr<ASN1_OCTET_STRING, OctetStringDeleter> octets(ASN1_OCTET_STRING_new());
    if (!octets || size > static_cast<size_t>(INT_MAX) ||
        ASN1_OCTET_STRING_set(octets.get(), point, static_cast<int>(size)) != 1)
        return der;
    unsigned char* out = nullptr;
    const int length = i2d_ASN1_OCTET_STRING(octets.get(), &out);
    OpenSslBuffer owned(out);
    if (length > 0 && out)
        der.assign(out, out + length);
    return der;
}
