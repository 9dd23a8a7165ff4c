// PKCS#12 files with a password, as the PKCS#12 page reads them. The input is
// a password (its length in the first byte) and the file's bytes. A refused
// file leaves nothing behind; an accepted one holds a certificate that
// re-parses to its own parts, an RSA key whose components agree with each
// other, or an EC key whose point lies on its named curve and belongs to its
// private value, and the CKA_ID that the three objects share.
#include "FuzzSupport.h"

#include "creation/CertificateParsing.h"
#include "creation/CryptoProviders.h"
#include "creation/Pkcs12Parsing.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/sha.h>

#include <memory>
#include <string>

namespace
{
struct BnCtxDeleter { void operator()(BN_CTX* p) const { BN_CTX_free(p); } };
struct GroupDeleter { void operator()(EC_GROUP* p) const { EC_GROUP_free(p); } };
struct PointDeleter { void operator()(EC_POINT* p) const { EC_POINT_free(p); } };
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxDeleter>;
using GroupPtr = std::unique_ptr<EC_GROUP, GroupDeleter>;
using PointPtr = std::unique_ptr<EC_POINT, PointDeleter>;

bool Empty(const SecureBytes& bytes) { return bytes.empty() && bytes.data() == nullptr; }

// Everything a refused file must leave: no part of a certificate or key.
bool NothingRead(const Pkcs12Contents& c)
{
    return c.certificate.der.empty() && c.certificate.subject.empty() && c.certificate.issuer.empty() &&
           c.certificate.serial.empty() && c.id.empty() && c.kind == Pkcs12KeyKind::Rsa &&
           Empty(c.rsa.modulus) && Empty(c.rsa.publicExponent) && Empty(c.rsa.privateExponent) &&
           Empty(c.rsa.prime1) && Empty(c.rsa.prime2) && Empty(c.rsa.exponent1) && Empty(c.rsa.exponent2) &&
           Empty(c.rsa.coefficient) && c.ec.params.empty() && c.ec.point.empty() && Empty(c.ec.value);
}

std::vector<CK_BYTE> Digest(const CK_BYTE* data, size_t size)
{
    std::vector<CK_BYTE> digest(SHA_DIGEST_LENGTH);
    SHA1(data, size, digest.data());
    return digest;
}

BignumPtr Number(const SecureBytes& bytes)
{
    BignumPtr number(BN_bin2bn(bytes.data(), int(bytes.size()), nullptr));
    FUZZ_CHECK(number != nullptr);
    return number;
}

void CheckCertificate(const CertificateParts& parts)
{
    FUZZ_CHECK(!parts.der.empty() && !parts.subject.empty());
    size_t consumed = 0;
    X509Ptr certificate = ParseCertificate(parts.der.data(), parts.der.size(), CertificateFormat::Der, &consumed);
    FUZZ_CHECK(certificate != nullptr);
    FUZZ_CHECK(consumed == parts.der.size());
    std::vector<CK_BYTE> subject, issuer, serial;
    FUZZ_CHECK(EncodeSubject(certificate.get(), subject) == PartEncoding::Encoded && subject == parts.subject);
    FUZZ_CHECK(EncodeIssuer(certificate.get(), issuer) != PartEncoding::Failed && issuer == parts.issuer);
    FUZZ_CHECK(EncodeSerialNumber(certificate.get(), serial) != PartEncoding::Failed && serial == parts.serial);
}

// Minimal big-endian form: not empty, no leading zero byte.
bool Minimal(const SecureBytes& bytes)
{
    return !bytes.empty() && bytes.data()[0] != 0;
}

void CheckRsa(const Pkcs12Contents& contents)
{
    const RsaComponents& rsa = contents.rsa;
    for (const SecureBytes* part : {&rsa.modulus, &rsa.publicExponent, &rsa.privateExponent, &rsa.prime1,
                                    &rsa.prime2, &rsa.exponent1, &rsa.exponent2, &rsa.coefficient})
        FUZZ_CHECK(Minimal(*part));
    FUZZ_CHECK(contents.ec.params.empty() && contents.ec.point.empty() && contents.ec.value.empty());
    FUZZ_CHECK(contents.id == Digest(rsa.modulus.data(), rsa.modulus.size()));

    BnCtxPtr ctx(BN_CTX_new());
    FUZZ_CHECK(ctx != nullptr);
    BignumPtr n = Number(rsa.modulus), e = Number(rsa.publicExponent), d = Number(rsa.privateExponent),
              p = Number(rsa.prime1), q = Number(rsa.prime2), dp = Number(rsa.exponent1),
              dq = Number(rsa.exponent2), qinv = Number(rsa.coefficient);
    BignumPtr t(BN_new()), p1(BN_new()), q1(BN_new());
    FUZZ_CHECK(t && p1 && q1);
    // n = p * q
    FUZZ_CHECK(BN_mul(t.get(), p.get(), q.get(), ctx.get()) == 1);
    FUZZ_CHECK(BN_cmp(t.get(), n.get()) == 0);
    FUZZ_CHECK(BN_cmp(p.get(), BN_value_one()) > 0 && BN_cmp(q.get(), BN_value_one()) > 0);
    FUZZ_CHECK(BN_sub(p1.get(), p.get(), BN_value_one()) == 1 && BN_sub(q1.get(), q.get(), BN_value_one()) == 1);
    // d mod (p-1) = dP, d mod (q-1) = dQ
    FUZZ_CHECK(BN_mod(t.get(), d.get(), p1.get(), ctx.get()) == 1 && BN_cmp(t.get(), dp.get()) == 0);
    FUZZ_CHECK(BN_mod(t.get(), d.get(), q1.get(), ctx.get()) == 1 && BN_cmp(t.get(), dq.get()) == 0);
    // e * dP = 1 mod (p-1), e * dQ = 1 mod (q-1)
    FUZZ_CHECK(BN_mod_mul(t.get(), e.get(), dp.get(), p1.get(), ctx.get()) == 1 && BN_is_one(t.get()));
    FUZZ_CHECK(BN_mod_mul(t.get(), e.get(), dq.get(), q1.get(), ctx.get()) == 1 && BN_is_one(t.get()));
    // q * qInv = 1 mod p
    FUZZ_CHECK(BN_mod_mul(t.get(), q.get(), qinv.get(), p.get(), ctx.get()) == 1 && BN_is_one(t.get()));
}

void CheckEc(const Pkcs12Contents& contents)
{
    const EcComponents& ec = contents.ec;
    FUZZ_CHECK(Empty(contents.rsa.modulus) && Empty(contents.rsa.privateExponent) && Empty(contents.rsa.prime1));

    // The parameters are one object identifier, that of a known curve.
    FUZZ_CHECK(ec.params.size() >= 3 && ec.params[0] == 0x06 && size_t(ec.params[1]) + 2 == ec.params.size());
    const unsigned char* p = ec.params.data();
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(
        d2i_ASN1_OBJECT(nullptr, &p, long(ec.params.size())), ASN1_OBJECT_free);
    FUZZ_CHECK(oid != nullptr && p == ec.params.data() + ec.params.size());
    const int nid = OBJ_obj2nid(oid.get());
    FUZZ_CHECK(nid != NID_undef);
    GroupPtr group(EC_GROUP_new_by_curve_name(nid));
    FUZZ_CHECK(group != nullptr);
    const size_t fieldSize = (size_t(EC_GROUP_get_degree(group.get())) + 7) / 8;

    // The point: an OCTET STRING of 04 || X || Y, both coordinates of the
    // field's size, on the curve; the identifier is its digest.
    FUZZ_CHECK(ec.point.size() >= 2 && ec.point[0] == 0x04);
    const size_t pointSize = 1 + 2 * fieldSize;
    const size_t header = pointSize < 128 ? 2 : pointSize < 256 ? 3 : 4;
    FUZZ_CHECK(ec.point.size() == header + pointSize);
    if (header == 2)
        FUZZ_CHECK(ec.point[1] == pointSize);
    else
        FUZZ_CHECK(ec.point[1] == 0x80 + header - 2);
    const CK_BYTE* raw = ec.point.data() + header;
    FUZZ_CHECK(raw[0] == 0x04);
    FUZZ_CHECK(contents.id == Digest(raw, pointSize));

    BnCtxPtr ctx(BN_CTX_new());
    PointPtr point(EC_POINT_new(group.get())), product(EC_POINT_new(group.get()));
    FUZZ_CHECK(ctx && point && product);
    FUZZ_CHECK(EC_POINT_oct2point(group.get(), point.get(), raw, pointSize, ctx.get()) == 1);
    FUZZ_CHECK(EC_POINT_is_on_curve(group.get(), point.get(), ctx.get()) == 1);
    FUZZ_CHECK(EC_POINT_is_at_infinity(group.get(), point.get()) == 0);

    // The private value: the field's size, in [1, order), and its public point.
    FUZZ_CHECK(ec.value.size() == fieldSize);
    BignumPtr value = Number(ec.value);
    FUZZ_CHECK(!BN_is_zero(value.get()));
    FUZZ_CHECK(BN_cmp(value.get(), EC_GROUP_get0_order(group.get())) < 0);
    FUZZ_CHECK(EC_POINT_mul(group.get(), product.get(), value.get(), nullptr, nullptr, ctx.get()) == 1);
    FUZZ_CHECK(EC_POINT_cmp(group.get(), product.get(), point.get(), ctx.get()) == 0);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // As the program does at start-up: the legacy ciphers of older files.
    FUZZ_CHECK(LoadCryptoProviders());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const std::string password = in.Password();
    // Exactly the file's bytes on the heap, so that a read past them is caught.
    const std::vector<CK_BYTE> file = in.Rest();

    // Left-overs of an earlier import must not survive.
    Pkcs12Contents contents;
    contents.id = {1, 2, 3};
    contents.certificate.der = {0x30};
    contents.rsa.modulus = SecureBytes(4);
    contents.ec.point = {0x04};
    contents.kind = Pkcs12KeyKind::Ec;

    const Pkcs12Status status = ParsePkcs12(file.data(), file.size(), password.c_str(), contents);
    if (status != Pkcs12Status::Ok)
    {
        FUZZ_CHECK(NothingRead(contents));
        return 0;
    }
    CheckCertificate(contents.certificate);
    FUZZ_CHECK(contents.id.size() == 20);
    if (contents.kind == Pkcs12KeyKind::Rsa)
        CheckRsa(contents);
    else
        CheckEc(contents);
    return 0;
}
