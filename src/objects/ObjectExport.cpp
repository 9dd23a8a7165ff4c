/*
 * Turns certificate and public key values read from a token into the bytes of a DER or PEM file.
 * Certificates pass through as they are or gain a PEM wrapping, while public keys are first
 * rebuilt as OpenSSL keys from their separate attributes and then encoded. The key type picks the
 * RSA or the curve path, and on the curve path the name decoded from the parameters decides how
 * the point is loaded. Failures come back as an empty result, a null key or false, with a message
 * for the user where a key was being built. The functions share no state, and OpenSSL objects are
 * held by owning pointers so that early returns release them.
 */
#include "objects/ObjectExport.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace {

struct BioDeleter { void operator()(BIO* p) const { BIO_free_all(p); } };
struct PkeyDeleter { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct PkeyContextDeleter { void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); } };
struct BignumDeleter { void operator()(BIGNUM* p) const { BN_free(p); } };
struct ParamBuilderDeleter { void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); } };
struct ParamsDeleter { void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); } };
struct ObjectDeleter { void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); } };
struct StringDeleter { void operator()(ASN1_STRING* p) const { ASN1_STRING_free(p); } };
struct BufferDeleter { void operator()(unsigned char* p) const { OPENSSL_free(p); } };

using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// The bytes a memory BIO holds.
std::vector<CK_BYTE> BioBytes(BIO* bio)
{
    char* data = nullptr;
    // The pointer refers to the BIO's own buffer, so the bytes are copied out before the caller
    // frees the BIO.
    const long length = BIO_get_mem_data(bio, &data);
    if (length <= 0 || !data)
        return {};
    return std::vector<CK_BYTE>(data, data + length);
}

// The content of a DER OCTET STRING that spans the whole value, or nothing.
bool UnwrapOctetString(const std::vector<CK_BYTE>& value, std::vector<CK_BYTE>& content)
{
    const unsigned char* p = value.data();
    std::unique_ptr<ASN1_OCTET_STRING, StringDeleter> octets(
        d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<long>(value.size())));
    // Decoding moves p past what it consumed, so trailing bytes make the value fail. This matters
    // because a bare uncompressed point also starts with 04, the OCTET STRING tag.
    if (!octets || p != value.data() + value.size())
        return false;
    const unsigned char* data = ASN1_STRING_get0_data(octets.get());
    content.assign(data, data + ASN1_STRING_length(octets.get()));
    return true;
}

// The point as the attribute should hold it (a DER OCTET STRING) and, for
// modules that store the bare point, the value itself.
std::vector<std::vector<CK_BYTE>> PointCandidates(const std::vector<CK_BYTE>& ecPoint)
{
    std::vector<std::vector<CK_BYTE>> candidates;
    std::vector<CK_BYTE> content;
    if (UnwrapOctetString(ecPoint, content))
        candidates.push_back(std::move(content));
    // The whole value is always the last candidate, even after a successful unwrapping. A bare
    // 65-byte point 04 3F ... reads as an OCTET STRING of 63 bytes; that content does not fit the
    // curve, and the second candidate then succeeds.
    candidates.push_back(ecPoint);
    return candidates;
}

// These four curves take their public key as plain bytes, not as a point on a named EC group. The
// comparison uses OpenSSL's short names, the form CurveName returns.
bool IsRawKeyCurve(const std::string& name)
{
    return name == SN_ED25519 || name == SN_ED448 || name == SN_X25519 || name == SN_X448;
}

// Builds a public key from named parameters, which the caller keeps ownership of. Returns null
// when OpenSSL rejects them.
PkeyPtr FromData(const char* algorithm, OSSL_PARAM* params)
{
    std::unique_ptr<EVP_PKEY_CTX, PkeyContextDeleter> context(EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params) <= 0)
        return nullptr;
    return PkeyPtr(key);
}

PkeyPtr RsaKey(const PublicKeyParts& parts, wxString& problem)
{
    if (parts.modulus.empty() || parts.publicExponent.empty())
    {
        problem = "The key has no modulus or no public exponent";
        return nullptr;
    }
    // Both numbers are read as big-endian bytes, so an exponent of 01 00 01 becomes 65537 and
    // leading zeros change nothing.
    std::unique_ptr<BIGNUM, BignumDeleter> n(BN_bin2bn(parts.modulus.data(), static_cast<int>(parts.modulus.size()), nullptr));
    std::unique_ptr<BIGNUM, BignumDeleter> e(
        BN_bin2bn(parts.publicExponent.data(), static_cast<int>(parts.publicExponent.size()), nullptr));
    std::unique_ptr<OSSL_PARAM_BLD, ParamBuilderDeleter> builder(OSSL_PARAM_BLD_new());
    // The builder refers to the numbers without copying them, so n and e must live until
    // OSSL_PARAM_BLD_to_param has run.
    if (!n || !e || !builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
    {
        problem = "OpenSSL could not hold the key's modulus and exponent";
        return nullptr;
    }
    std::unique_ptr<OSSL_PARAM, ParamsDeleter> params(OSSL_PARAM_BLD_to_param(builder.get()));
    PkeyPtr key = params ? FromData("RSA", params.get()) : nullptr;
    if (!key)
        problem = "OpenSSL refused the key's modulus and exponent";
    return key;
}

PkeyPtr CurveKey(const PublicKeyParts& parts, wxString& problem)
{
    if (parts.ecParams.empty() || parts.ecPoint.empty())
    {
        problem = "The key has no curve parameters or no public point";
        return nullptr;
    }
    const std::string curve = CurveName(parts.ecParams);
    if (curve.empty())
    {
        problem = "The key's curve parameters name no curve known to OpenSSL";
        return nullptr;
    }
    // The first candidate OpenSSL accepts wins; the problem is reported only once all have been
    // refused.
    for (const std::vector<CK_BYTE>& point : PointCandidates(parts.ecPoint))
    {
        PkeyPtr key;
        if (IsRawKeyCurve(curve))
        {
            // The length must fit the curve exactly. For Ed25519, a value 04 20 plus 32 bytes is
            // unwrapped to the 32 that are accepted.
            key.reset(EVP_PKEY_new_raw_public_key_ex(nullptr, curve.c_str(), nullptr, point.data(), point.size()));
        }
        else
        {
            // The parameters only point at the curve name and the point, so both must outlive the
            // FromData call. The casts satisfy the constructors' signatures, and a size of 0 has
            // the name's length measured.
            OSSL_PARAM params[] = {
                OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(curve.c_str()), 0),
                OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<CK_BYTE*>(point.data()),
                                                  point.size()),
                OSSL_PARAM_construct_end()};
            key = FromData("EC", params);
        }
        if (key)
            return key;
    }
    problem = wxString::Format("The key's public point is not a point of the curve %s", curve);
    return nullptr;
}

} // namespace

// The certificate is not parsed in either format, so its bytes reach the file unchanged. For PEM,
// an empty result means that the writing failed.
std::vector<CK_BYTE> CertificateFileBytes(const std::vector<CK_BYTE>& der, ExportFormat format)
{
    if (format == ExportFormat::Der)
        return der;
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio(bio.get(), PEM_STRING_X509, "", der.data(), static_cast<long>(der.size())) <= 0)
        return {};
    return BioBytes(bio.get());
}

// Returns OpenSSL's short name for the curve, or an empty string when the parameters are
// malformed, unknown or of another form, such as explicit curve parameters (a SEQUENCE). For
// example, 06 08 2A 86 48 CE 3D 03 01 07 gives prime256v1.
std::string CurveName(const std::vector<CK_BYTE>& ecParams)
{
    if (ecParams.empty())
        return std::string();
    const unsigned char* p = ecParams.data();
    const long length = static_cast<long>(ecParams.size());
    if (ecParams[0] == V_ASN1_OBJECT)
    {
        std::unique_ptr<ASN1_OBJECT, ObjectDeleter> oid(d2i_ASN1_OBJECT(nullptr, &p, length));
        if (!oid || p != ecParams.data() + ecParams.size())
            return std::string();
        const int nid = OBJ_obj2nid(oid.get());
        // The undefined case is tested first because OpenSSL has a short name for it too, which
        // would pass for a curve.
        const char* name = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
        return name ? std::string(name) : std::string();
    }
    if (ecParams[0] == V_ASN1_PRINTABLESTRING)
    {
        // The older Edwards and Montgomery form: the curve's name as text.
        std::unique_ptr<ASN1_STRING, StringDeleter> text(d2i_ASN1_PRINTABLESTRING(nullptr, &p, length));
        if (!text || p != ecParams.data() + ecParams.size())
            return std::string();
        const std::string name(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text.get())),
                               static_cast<size_t>(ASN1_STRING_length(text.get())));
        // The text names differ from OpenSSL's short names, so they are translated for
        // IsRawKeyCurve and the key constructor to recognise them.
        if (name == "edwards25519")
            return SN_ED25519;
        if (name == "edwards448")
            return SN_ED448;
        if (name == "curve25519")
            return SN_X25519;
        if (name == "curve448")
            return SN_X448;
    }
    return std::string();
}

// On false, problem holds the reason and out is left untouched.
bool PublicKeyFileBytes(const PublicKeyParts& parts, ExportFormat format, std::vector<CK_BYTE>& out,
                        wxString& problem)
{
    PkeyPtr key;
    switch (parts.keyType)
    {
    case CKK_RSA:
        key = RsaKey(parts, problem);
        break;
    // The three types share one path because the curve name, not the key type, selects the way the
    // point is loaded.
    case CKK_EC:
    case CKK_EC_EDWARDS:
    case keyTypeMontgomery:
        key = CurveKey(parts, problem);
        break;
    default:
        problem = "Only RSA, EC, Edwards and Montgomery public keys can be exported";
        return false;
    }
    if (!key)
        return false;

    if (format == ExportFormat::Der)
    {
        unsigned char* der = nullptr;
        // Given a null pointer, i2d_PUBKEY allocates the buffer itself; owned releases it after
        // the bytes are copied to out.
        const int length = i2d_PUBKEY(key.get(), &der);
        std::unique_ptr<unsigned char, BufferDeleter> owned(der);
        if (length <= 0)
        {
            problem = "OpenSSL could not encode the public key";
            return false;
        }
        out.assign(der, der + length);
        return true;
    }
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) <= 0)
    {
        problem = "OpenSSL could not encode the public key";
        return false;
    }
    out = BioBytes(bio.get());
    return true;
}
