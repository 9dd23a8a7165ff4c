/*
 * Plans and runs checks of a PKCS#11 module, comparing its results with OpenSSL's where that is
 * possible, and gathers them in a report. RunSelfTest makes an Engine, whose Run reads the module,
 * token and mechanism data, lets PlanMechanism turn the listed mechanisms into planned checks, and
 * then executes the plan in order. A check returns an Outcome, which Run copies into the report
 * with its duration. The checks share a work session, the objects made in it and the key pairs in
 * `pairs`; a failed check closes that session, so later checks begin with a new one and new pairs.
 */
#include "selftest/SelfTest.h"

#include "cryptoki/CryptokiObject.h"
#include "vocab/Names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace
{
// What one check came to.
struct Outcome
{
    // Passed is the default, so an untouched Outcome is a success; Pass relies on this.
    CheckResult result = CheckResult::Passed;
    std::string detail;
    Bytes expected, actual;
    bool compared = false;   // expected and actual are meant to be shown
};

Outcome Pass()
{
    return {};
}

Outcome Fail(const std::string& why)
{
    Outcome o;
    o.result = CheckResult::Failed;
    o.detail = why;
    return o;
}

// Setting `compared` makes Run put both values in the report as hexadecimal, even where one is
// empty, as the expected value of RandomCheck is.
Outcome Mismatch(const std::string& why, const Bytes& expected, const Bytes& actual)
{
    Outcome o = Fail(why);
    o.expected = expected;
    o.actual = actual;
    o.compared = true;
    return o;
}

// For a check that could not be tried, for lack of a key or a flag. Unlike Fail, it does not make
// Run replace the work session.
Outcome Skip(const std::string& why)
{
    Outcome o;
    o.result = CheckResult::Skipped;
    o.detail = why;
    return o;
}

std::string Returned(const char* function, CK_RV rv)
{
    return std::string(function) + " returned " + ReturnCodeText(rv).utf8_string();
}

std::string Name(CK_MECHANISM_TYPE type)
{
    return MechanismName(type).utf8_string();
}

// PKCS#11 pads these fields with blanks and does not end them with a null, so the width bounds the
// read. For a field of blanks only, the search gives npos, and npos + 1 is 0, so the whole text is
// erased.
std::string FieldText(const CK_UTF8CHAR* field, size_t width)
{
    std::string text(reinterpret_cast<const char*>(field), width);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// PKCS#11 counts the minor number in hundredths, hence two digits: major 2 and minor 40 give
// "2.40", major 3 and minor 0 give "3.00".
std::string VersionText(const CK_VERSION& v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02u", v.major, v.minor);
    return text;
}

// These 18 bytes also serve as RSA plaintext, so the message has to stay short: a 2048-bit key
// takes at most 256 - 11 = 245 bytes with PKCS#1 v1.5 and 256 - 42 = 214 with OAEP and SHA-1.
const Bytes kMessage = {'K', 'e', 'y', 's', 't', 'e', 'a', 'd', ' ', 's', 'e', 'l', 'f', '-', 't', 'e', 's', 't'};

// Repeatable filler bytes; different seeds keep the key, IV, additional data and plaintext of a
// check apart. Seed 2 starts with 2 * 7 + 1 = 15 (0F), then 31 + 15 = 46 (2E).
Bytes Pattern(size_t size, unsigned seed)
{
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<unsigned char>((i * 31 + seed * 7 + 1) & 0xFF);
    return out;
}

// DER object identifiers of the curves (CKA_EC_PARAMS).
struct Curve
{
    const char* name;      // OpenSSL's
    // Compared with the key size range of CKM_EC_KEY_PAIR_GEN, and gives the expected point length
    // in KeyPairGenCheck.
    CK_ULONG bits;
    Bytes oid;
};
// P-256 has to stay first: SharedPair and VerifyOpenSslCheck take kCurves[0].oid and pair it with
// the name "P-256" on OpenSSL's side.
const Curve kCurves[] = {
    {"P-256", 256, {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}},
    {"P-384", 384, {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22}},
    {"P-521", 521, {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23}},
};
const Bytes kEd25519Oid = {0x06, 0x03, 0x2B, 0x65, 0x70};

// An EC point as CKA_EC_POINT holds it: a DER OCTET STRING, or (some modules) the bare point.
Bytes UnwrapPoint(const Bytes& value)
{
    // 04 is both the tag of an OCTET STRING and the first byte of an uncompressed point, so the
    // tag alone does not decide. The header and the length it states must also add up to the whole
    // value: 04 41 followed by 65 bytes is unwrapped, because 2 + 65 = 67. A value that does not
    // add up is returned as it is.
    if (value.size() >= 2 && value[0] == 0x04)
    {
        size_t length = value[1];
        size_t header = 2;
        // In the long form the low seven bits tell how many length bytes follow. A wrapped P-521
        // point starts 04 81 85: one length byte, length 133, header 3, so 136 bytes in all.
        if (length & 0x80)
        {
            const size_t count = length & 0x7F;
            if (count == 0 || count > 2 || value.size() < 2 + count)
                return value;
            length = 0;
            for (size_t i = 0; i < count; ++i)
                length = (length << 8) | value[2 + i];
            header = 2 + count;
        }
        if (header + length == value.size())
            return Bytes(value.begin() + static_cast<long>(header), value.end());
    }
    return value;
}

// Lengths from 128 need the extra byte 81 before the length. With a single length byte this holds
// points of up to 255 bytes. A P-256 point of 65 bytes gets the header 04 41, a P-384 point of 97
// bytes 04 61, and a P-521 point of 133 bytes 04 81 85.
Bytes WrapPoint(const Bytes& point)
{
    Bytes out = {0x04};
    if (point.size() < 0x80)
        out.push_back(static_cast<unsigned char>(point.size()));
    else
    {
        out.push_back(0x81);
        out.push_back(static_cast<unsigned char>(point.size()));
    }
    out.insert(out.end(), point.begin(), point.end());
    return out;
}

// Digest names and their mechanisms.
struct DigestKind
{
    CK_MECHANISM_TYPE digest;
    CK_RSA_PKCS_MGF_TYPE mgf;
    const char* name;       // OpenSSL's
    // In bytes. PlanMechanism also uses it as the PSS salt length, which has to equal the digest
    // length because ReferenceVerify expects that.
    CK_ULONG length;
};
const DigestKind kDigests[] = {
    {CKM_SHA_1, CKG_MGF1_SHA1, "SHA1", 20},       {CKM_SHA224, CKG_MGF1_SHA224, "SHA224", 28},
    {CKM_SHA256, CKG_MGF1_SHA256, "SHA256", 32},  {CKM_SHA384, CKG_MGF1_SHA384, "SHA384", 48},
    {CKM_SHA512, CKG_MGF1_SHA512, "SHA512", 64},
};
// Null for a digest that has no entry. PlanMechanism uses the result without a test, so a digest
// named in kHashSigns needs its entry in kDigests.
const DigestKind* DigestOf(CK_MECHANISM_TYPE digest)
{
    for (const DigestKind& d : kDigests)
        if (d.digest == digest)
            return &d;
    return nullptr;
}

// Hash-and-sign mechanisms: the signature family and the digest.
struct HashSign
{
    CK_MECHANISM_TYPE mechanism;
    // The spelling has to match what ReferenceSign and ReferenceVerify compare with. PlanMechanism
    // also derives the key type from it: an EC key for "ECDSA", an RSA key for the others.
    const char* scheme;   // "PKCS1", "PSS", "ECDSA"
    CK_MECHANISM_TYPE digest;
};
const HashSign kHashSigns[] = {
    {CKM_SHA1_RSA_PKCS, "PKCS1", CKM_SHA_1},         {CKM_SHA224_RSA_PKCS, "PKCS1", CKM_SHA224},
    {CKM_SHA256_RSA_PKCS, "PKCS1", CKM_SHA256},      {CKM_SHA384_RSA_PKCS, "PKCS1", CKM_SHA384},
    {CKM_SHA512_RSA_PKCS, "PKCS1", CKM_SHA512},      {CKM_SHA1_RSA_PKCS_PSS, "PSS", CKM_SHA_1},
    {CKM_SHA224_RSA_PKCS_PSS, "PSS", CKM_SHA224},    {CKM_SHA256_RSA_PKCS_PSS, "PSS", CKM_SHA256},
    {CKM_SHA384_RSA_PKCS_PSS, "PSS", CKM_SHA384},    {CKM_SHA512_RSA_PKCS_PSS, "PSS", CKM_SHA512},
    {CKM_ECDSA_SHA1, "ECDSA", CKM_SHA_1},            {CKM_ECDSA_SHA224, "ECDSA", CKM_SHA224},
    {CKM_ECDSA_SHA256, "ECDSA", CKM_SHA256},         {CKM_ECDSA_SHA384, "ECDSA", CKM_SHA384},
    {CKM_ECDSA_SHA512, "ECDSA", CKM_SHA512},
};

struct Planned
{
    // Empty for a check that belongs to no mechanism, such as the one of the random generator.
    std::string mechanism;
    std::string name;
    std::function<Outcome()> run;
};

// A key pair of the module, made once and shared by the checks that need one.
struct ModulePair
{
    // Set before the attempt, so a failed generation is not repeated by the next check that wants
    // the pair; `error` answers for it until `pairs` is cleared.
    bool tried = false;
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
    std::string error;        // why there is none
    ReferenceKey reference;   // its public key in OpenSSL
};

// Holds the state of one self-test run. Objects are made in the work session `s` and their handles
// kept in `made` until Destroy removes them, so a check may return early without cleaning up.
class Engine
{
public:
    Engine(CCryptoki& ck_, CK_SLOT_ID slot_, CK_SESSION_HANDLE session_) : ck(ck_), slot(slot_), user(session_) {}
    ~Engine() { CloseWorkSession(); }

    SelfTestReport Run(SelfTestProgress* progress);

private:
    // ---- module calls -------------------------------------------------
    CK_RV Create(CK_ATTRIBUTE* t, CK_ULONG n, CK_OBJECT_HANDLE& h)
    {
        h = CK_INVALID_HANDLE;
        const CK_RV rv = ck.C_CreateObject(s, t, n, &h);
        if (rv == CKR_OK)
            made.push_back(h);
        return rv;
    }

    // Acts only on handles still in `made`, so a second call for the same object does nothing. The
    // entry is removed before the module is asked and whatever it answers: otherwise DestroyAll
    // would loop for ever on an object the module refuses to destroy.
    void Destroy(CK_OBJECT_HANDLE h)
    {
        auto it = std::find(made.begin(), made.end(), h);
        if (it == made.end())
            return;
        made.erase(it);
        ck.C_DestroyObject(s, h);
    }

    void DestroyAll()
    {
        while (!made.empty())
            Destroy(made.back());
    }

    // Reads one attribute in two calls, the first with a null pointer to learn its length. `value`
    // keeps its old content if that first call fails.
    CK_RV Attribute(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type, Bytes& value)
    {
        CK_ATTRIBUTE a = {type, nullptr, 0};
        CK_RV rv = ck.C_GetAttributeValue(s, h, &a, 1);
        if (rv != CKR_OK)
            return rv;
        // PKCS#11 reports a value it will not reveal with this special length. It is the largest
        // CK_ULONG and must not reach the allocation; lengths over 1 MiB are turned away in the
        // same manner.
        if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION || a.ulValueLen > (1u << 20))
            return CKR_ATTRIBUTE_SENSITIVE;
        value.assign(a.ulValueLen, 0);
        a.pValue = value.data();
        rv = ck.C_GetAttributeValue(s, h, &a, 1);
        // The smaller of the two lengths is taken, so a module that reports more than the buffer
        // holds cannot make the vector grow with bytes it did not write.
        if (rv == CKR_OK)
            value.resize(std::min<CK_ULONG>(a.ulValueLen, value.size()));
        return rv;
    }

    // One-part operations: the length is asked first, then the output made.
    template <class Call>
    CK_RV TwoCalls(Call call, Bytes& out)
    {
        CK_ULONG length = 0;
        CK_RV rv = call(nullptr, &length);
        if (rv != CKR_OK)
            return rv;
        // This code is given here, not by the module. The operation is still active at this point;
        // the check then fails, and the new work session that Run opens gets rid of it.
        if (length > (1u << 20))
            return CKR_GENERAL_ERROR;
        // Room beyond the length asked for: NSS's soft token answers AES-GCM's
        // query with less than its encryption then wants (and ends the operation).
        out.assign(length + 64, 0);
        length = out.size();
        rv = call(out.data(), &length);
        // The second call reports the true size. A padded decryption may be announced as 48 bytes
        // and then yield 37, and without the cut the comparison with the plaintext would fail.
        if (rv == CKR_OK)
            out.resize(std::min<CK_ULONG>(length, out.size()));
        return rv;
    }

    // Returns an empty string on success, otherwise the failing function and its return code;
    // Encrypt and Decrypt do the same. The data is taken by value because the PKCS#11 functions
    // want pointers to non-const bytes.
    std::string Sign(CK_MECHANISM& m, CK_OBJECT_HANDLE key, Bytes data, Bytes& signature)
    {
        CK_RV rv = ck.C_SignInit(s, &m, key);
        if (rv != CKR_OK)
            return Returned("C_SignInit", rv);
        rv = TwoCalls([&](CK_BYTE* out, CK_ULONG* len) { return ck.C_Sign(s, data.data(), data.size(), out, len); },
                      signature);
        return rv == CKR_OK ? std::string() : Returned("C_Sign", rv);
    }

    // Empty when the module verifies; otherwise why not.
    std::string Verify(CK_MECHANISM& m, CK_OBJECT_HANDLE key, Bytes data, Bytes signature)
    {
        CK_RV rv = ck.C_VerifyInit(s, &m, key);
        if (rv != CKR_OK)
            return Returned("C_VerifyInit", rv);
        rv = ck.C_Verify(s, data.data(), data.size(), signature.data(), signature.size());
        return rv == CKR_OK ? std::string() : Returned("C_Verify", rv);
    }

    std::string Encrypt(CK_MECHANISM& m, CK_OBJECT_HANDLE key, Bytes data, Bytes& out)
    {
        CK_RV rv = ck.C_EncryptInit(s, &m, key);
        if (rv != CKR_OK)
            return Returned("C_EncryptInit", rv);
        rv = TwoCalls([&](CK_BYTE* o, CK_ULONG* len) { return ck.C_Encrypt(s, data.data(), data.size(), o, len); },
                      out);
        return rv == CKR_OK ? std::string() : Returned("C_Encrypt", rv);
    }

    std::string Decrypt(CK_MECHANISM& m, CK_OBJECT_HANDLE key, Bytes data, Bytes& out)
    {
        CK_RV rv = ck.C_DecryptInit(s, &m, key);
        if (rv != CKR_OK)
            return Returned("C_DecryptInit", rv);
        rv = TwoCalls([&](CK_BYTE* o, CK_ULONG* len) { return ck.C_Decrypt(s, data.data(), data.size(), o, len); },
                      out);
        return rv == CKR_OK ? std::string() : Returned("C_Decrypt", rv);
    }

    // ---- keys ---------------------------------------------------------
    CK_RV CreateAesKey(const Bytes& value, CK_OBJECT_HANDLE& h)
    {
        // With CKA_TOKEN false this is a session object. It disappears with the work session even
        // where a check returns before its Destroy, as AesCheck does after a failed encryption.
        CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
        CK_KEY_TYPE type = CKK_AES;
        CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
        Bytes v = value;
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},      {CKA_KEY_TYPE, &type, sizeof type},
                            {CKA_TOKEN, &no, sizeof no},        {CKA_ENCRYPT, &yes, sizeof yes},
                            {CKA_DECRYPT, &yes, sizeof yes},    {CKA_VALUE, v.data(), v.size()}};
        return Create(t, sizeof t / sizeof t[0], h);
    }

    CK_RV GeneratePair(CK_MECHANISM_TYPE mechanism, CK_ATTRIBUTE* pub, CK_ULONG pubCount, CK_ATTRIBUTE* priv,
                       CK_ULONG privCount, CK_OBJECT_HANDLE& publicKey, CK_OBJECT_HANDLE& privateKey)
    {
        CK_MECHANISM m = {mechanism, nullptr, 0};
        publicKey = privateKey = CK_INVALID_HANDLE;
        const CK_RV rv = ck.C_GenerateKeyPair(s, &m, pub, pubCount, priv, privCount, &publicKey, &privateKey);
        // Both handles are recorded at once, so the pair is cleaned up even if the caller returns
        // early.
        if (rv == CKR_OK)
        {
            made.push_back(publicKey);
            made.push_back(privateKey);
        }
        return rv;
    }

    CK_RV GenerateRsa(CK_ULONG bits, CK_OBJECT_HANDLE& publicKey, CK_OBJECT_HANDLE& privateKey)
    {
        CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
        // 65537, big-endian, as PKCS#11 writes big integers.
        CK_BYTE exponent[] = {0x01, 0x00, 0x01};
        CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &no, sizeof no},         {CKA_MODULUS_BITS, &bits, sizeof bits},
                              {CKA_PUBLIC_EXPONENT, exponent, 3},  {CKA_VERIFY, &yes, sizeof yes},
                              {CKA_ENCRYPT, &yes, sizeof yes}};
        CK_ATTRIBUTE priv[] = {{CKA_TOKEN, &no, sizeof no}, {CKA_SIGN, &yes, sizeof yes},
                               {CKA_DECRYPT, &yes, sizeof yes}};
        // The counts 5 and 3 are the lengths of the two arrays above and have to follow a change
        // to them.
        return GeneratePair(CKM_RSA_PKCS_KEY_PAIR_GEN, pub, 5, priv, 3, publicKey, privateKey);
    }

    // Serves both the curves of kCurves and Ed25519: only the mechanism and the curve identifier
    // differ.
    CK_RV GenerateEc(CK_MECHANISM_TYPE mechanism, const Bytes& oid, CK_OBJECT_HANDLE& publicKey,
                     CK_OBJECT_HANDLE& privateKey)
    {
        CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
        Bytes params = oid;
        CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &no, sizeof no},
                              {CKA_EC_PARAMS, params.data(), params.size()},
                              {CKA_VERIFY, &yes, sizeof yes}};
        // CKA_DERIVE is asked for because EcdhCheck derives with the private key of the same
        // shared pair that signs.
        CK_ATTRIBUTE priv[] = {{CKA_TOKEN, &no, sizeof no}, {CKA_SIGN, &yes, sizeof yes},
                               {CKA_DERIVE, &yes, sizeof yes}};
        return GeneratePair(mechanism, pub, 3, priv, 3, publicKey, privateKey);
    }

    // The module's public key of a pair in OpenSSL.
    ReferenceKey PublicOf(CK_KEY_TYPE type, CK_OBJECT_HANDLE publicKey, const std::string& curve, std::string& error)
    {
        // `error` is set only when an attribute cannot be read. If the values are read but OpenSSL
        // rejects them, the key is merely invalid and `error` stays empty; SharedPair uses this to
        // tell the two cases apart.
        Bytes a, b;
        CK_RV rv;
        if (type == CKK_RSA)
        {
            if ((rv = Attribute(publicKey, CKA_MODULUS, a)) != CKR_OK ||
                (rv = Attribute(publicKey, CKA_PUBLIC_EXPONENT, b)) != CKR_OK)
            {
                error = Returned("C_GetAttributeValue", rv);
                return ReferenceKey();
            }
            return ReferenceKey::RsaPublic(a, b);
        }
        if ((rv = Attribute(publicKey, CKA_EC_POINT, a)) != CKR_OK)
        {
            error = Returned("C_GetAttributeValue", rv);
            return ReferenceKey();
        }
        return type == CKK_EC_EDWARDS ? ReferenceKey::Ed25519Public(UnwrapPoint(a))
                                      : ReferenceKey::EcPublic(curve, UnwrapPoint(a));
    }

    // An OpenSSL key's public half as a session object of the module.
    CK_RV ImportPublic(CK_KEY_TYPE type, const ReferenceKey& key, const Bytes& oid, CK_OBJECT_HANDLE& h)
    {
        CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
        CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
        // The template holds pointers into a and b, so each is filled before its data() is taken
        // and must not change until Create has returned.
        Bytes a, b;
        std::vector<CK_ATTRIBUTE> t = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type},
                                       {CKA_TOKEN, &no, sizeof no},   {CKA_VERIFY, &yes, sizeof yes}};
        // RSA does not use `oid`, so VerifyOpenSslCheck may pass it whatever identifier it has at
        // hand.
        if (type == CKK_RSA)
        {
            a = key.RsaModulus();
            b = key.RsaPublicExponent();
            t.push_back({CKA_ENCRYPT, &yes, sizeof yes});
            t.push_back({CKA_MODULUS, a.data(), a.size()});
            t.push_back({CKA_PUBLIC_EXPONENT, b.data(), b.size()});
        }
        else
        {
            a = oid;
            b = WrapPoint(type == CKK_EC_EDWARDS ? key.Ed25519Raw() : key.EcPoint());
            t.push_back({CKA_EC_PARAMS, a.data(), a.size()});
            t.push_back({CKA_EC_POINT, b.data(), b.size()});
        }
        return Create(t.data(), t.size(), h);
    }

    // The shared pairs: RSA 2048, EC P-256, Ed25519.
    ModulePair& SharedPair(CK_KEY_TYPE type)
    {
        // The entry is made on first use. The reference stays valid while other key types are
        // added, but not after CloseWorkSession has cleared the map.
        ModulePair& pair = pairs[type];
        if (pair.tried)
            return pair;
        pair.tried = true;
        CK_RV rv;
        if (type == CKK_RSA)
            rv = GenerateRsa(2048, pair.publicKey, pair.privateKey);
        else
            rv = GenerateEc(type == CKK_EC ? CKM_EC_KEY_PAIR_GEN : CKM_EC_EDWARDS_KEY_PAIR_GEN,
                            type == CKK_EC ? kCurves[0].oid : kEd25519Oid, pair.publicKey, pair.privateKey);
        if (rv != CKR_OK)
        {
            // The checks that need the pair report this text as a skip, so a mechanism is not
            // called failed because key generation did not work.
            pair.error = "no key pair to try it with: " + Returned("C_GenerateKeyPair", rv);
            return pair;
        }
        std::string error;
        pair.reference = PublicOf(type, pair.publicKey, "P-256", error);
        // The reference is needed to verify the module's signatures, to encrypt for it and to
        // check its shared secrets, so a pair OpenSSL cannot take counts as no pair at all.
        if (!pair.reference.Valid())
            pair.error = error.empty() ? "OpenSSL does not take the module's public key" : error;
        return pair;
    }

    // ---- checks -------------------------------------------------------
    bool Listed(CK_MECHANISM_TYPE m, CK_FLAGS flags) const
    {
        auto it = listed.find(m);
        return it != listed.end() && (it->second.flags & flags) == flags;
    }

    Outcome DigestCheck(CK_MECHANISM_TYPE mechanism, const std::string& digest)
    {
        // Lengths of 0, 18 and 1000 bytes. The last spans several blocks of each of these hashes,
        // whose blocks are 64 or 128 bytes.
        const Bytes inputs[] = {Bytes(), kMessage, Pattern(1000, 1)};
        for (const Bytes& input : inputs)
        {
            CK_MECHANISM m = {mechanism, nullptr, 0};
            CK_RV rv = ck.C_DigestInit(s, &m);
            if (rv != CKR_OK)
                return Fail(Returned("C_DigestInit", rv));
            // A pointer even for the empty input (some modules refuse a null one).
            CK_BYTE empty = 0;
            Bytes in = input;
            CK_BYTE* data = in.empty() ? &empty : in.data();
            Bytes out;
            // The length passed is in.size(), so for the empty input it is 0 and the placeholder
            // byte is not part of the digest.
            rv = TwoCalls([&](CK_BYTE* o, CK_ULONG* len) { return ck.C_Digest(s, data, in.size(), o, len); }, out);
            if (rv != CKR_OK)
                return Fail(Returned("C_Digest", rv));
            const Bytes expected = ReferenceDigest(digest, input);
            if (out != expected)
                return Mismatch("digest of " + std::to_string(input.size()) + " bytes differs from OpenSSL's",
                                expected, out);
        }
        return Pass();
    }

    Outcome RandomCheck()
    {
        Bytes out(32, 0);
        const CK_RV rv = ck.C_GenerateRandom(s, out.data(), out.size());
        if (rv != CKR_OK)
            return Fail(Returned("C_GenerateRandom", rv));
        // Catches a buffer the module reported as filled but left at its zeros; it does not
        // measure randomness. For 32 truly random bytes the chance of this result is 1 in 256^31.
        if (std::all_of(out.begin(), out.end(), [&](unsigned char b) { return b == out[0]; }))
            return Mismatch("the 32 random bytes are all equal", Bytes(), out);
        return Pass();
    }

    // Generates a session key and reads back CKA_VALUE_LEN, the only property compared here; the
    // key itself is not used.
    Outcome AesKeyGenCheck(CK_ULONG bytes)
    {
        CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
        CK_KEY_TYPE type = CKK_AES;
        CK_BBOOL no = CK_FALSE;
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                            {CKA_KEY_TYPE, &type, sizeof type},
                            {CKA_TOKEN, &no, sizeof no},
                            {CKA_VALUE_LEN, &bytes, sizeof bytes}};
        CK_MECHANISM m = {CKM_AES_KEY_GEN, nullptr, 0};
        CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
        const CK_RV rv = ck.C_GenerateKey(s, &m, t, 4, &h);
        if (rv != CKR_OK)
            return Fail(Returned("C_GenerateKey", rv));
        // C_GenerateKey does not go through Create, so the handle has to be recorded here for
        // Destroy to act on it.
        made.push_back(h);
        Bytes length;
        const CK_RV read = Attribute(h, CKA_VALUE_LEN, length);
        // Destroyed before the results are judged, so the returns below leave no key behind.
        Destroy(h);
        if (read != CKR_OK)
            return Fail("reading CKA_VALUE_LEN: " + Returned("C_GetAttributeValue", read));
        CK_ULONG value = 0;
        // A value of another size is not copied and leaves 0, which differs from the 16, 24 or 32
        // asked for, so the check fails.
        if (length.size() == sizeof value)
            std::memcpy(&value, length.data(), sizeof value);
        if (value != bytes)
            return Fail("the key's CKA_VALUE_LEN is " + std::to_string(value) + ", not " + std::to_string(bytes));
        return Pass();
    }

    // Encrypts with a fixed key and IV. The result is then fully determined and can be compared
    // byte for byte with OpenSSL's, before the module decrypts it again.
    Outcome AesCheck(CK_MECHANISM_TYPE mechanism, const std::string& mode, CK_ULONG keyBytes)
    {
        const Bytes key = Pattern(keyBytes, 2);
        // GCM gets its usual 12-byte IV. The other modes get one block of 16 bytes, which in CTR
        // is the starting counter block.
        const Bytes iv = Pattern(mode == "GCM" ? 12 : 16, 3);
        const Bytes aad = mode == "GCM" ? Pattern(20, 4) : Bytes();
        // Whole blocks for the modes without padding; an odd length for the others.
        const Bytes plain = Pattern(mode == "ECB" || mode == "CBC" ? 64 : 37, 5);
        Bytes ivCopy = iv, aadCopy = aad;
        // All 128 bits of the block count up, as in OpenSSL's CTR mode. A narrower counter could
        // wrap differently.
        CK_AES_CTR_PARAMS ctr = {128, {}};
        std::copy(iv.begin(), iv.end(), ctr.cb);
        // The IV length is given in bytes and again in bits, 12 and 96; the last number is the tag
        // length in bits. 128 bits are the 16 bytes that ReferenceAesEncrypt appends, so 37 bytes
        // of plaintext give 53 bytes.
        CK_GCM_PARAMS gcm = {ivCopy.data(), ivCopy.size(), ivCopy.size() * 8, aadCopy.data(), aadCopy.size(), 128};
        CK_MECHANISM m = {mechanism, nullptr, 0};
        // The mechanism only points to ivCopy, ctr or gcm, which therefore have to live until the
        // decryption below has started too. ECB keeps the null parameter.
        if (mode == "CBC" || mode == "CBC-PAD")
            m = {mechanism, ivCopy.data(), ivCopy.size()};
        else if (mode == "CTR")
            m = {mechanism, &ctr, sizeof ctr};
        else if (mode == "GCM")
            m = {mechanism, &gcm, sizeof gcm};

        CK_OBJECT_HANDLE h;
        const CK_RV rv = CreateAesKey(key, h);
        // Without a key nothing was learned about the mechanism itself, hence a skip and not a
        // failure.
        if (rv != CKR_OK)
            return Skip("no key to try it with: " + Returned("C_CreateObject", rv));
        Bytes cipher, back;
        std::string error = Encrypt(m, h, plain, cipher);
        if (!error.empty())
            return Fail(error);
        const Bytes expected = ReferenceAesEncrypt(mode, key, iv, plain, aad);
        if (cipher != expected)
            return Mismatch("ciphertext differs from OpenSSL's", expected, cipher);
        // Only a ciphertext that matched OpenSSL's gets this far, so an error from here on belongs
        // to the decryption alone.
        error = Decrypt(m, h, cipher, back);
        Destroy(h);
        if (!error.empty())
            return Fail(error);
        if (back != plain)
            return Mismatch("decryption does not give the plaintext back", plain, back);
        return Pass();
    }

    // Sign with the module, verify with the module and with OpenSSL.
    Outcome SignCheck(CK_KEY_TYPE type, CK_MECHANISM& m, const std::string& scheme, const std::string& digest,
                      const Bytes& data, const Bytes& openSslData)
    {
        // `data` is what the module is given and `openSslData` what OpenSSL is given. They differ
        // where the module hashes the message itself but OpenSSL's side takes a finished hash, as
        // with CKM_SHA256_RSA_PKCS_PSS.
        ModulePair& pair = SharedPair(type);
        if (!pair.error.empty())
            return Skip(pair.error);
        Bytes signature;
        std::string error = Sign(m, pair.privateKey, data, signature);
        if (!error.empty())
            return Fail(error);
        // The module's own verification comes first, so the report can tell a module that
        // contradicts itself from one that agrees with itself but not with OpenSSL.
        error = Verify(m, pair.publicKey, data, signature);
        if (!error.empty())
            return Fail(error + " for its own signature (" + HexBytes(signature) + ")");
        if (!ReferenceVerify(pair.reference, scheme, digest, openSslData, signature))
            return Fail("OpenSSL does not verify the module's signature (" + HexBytes(signature) + ")");
        return Pass();
    }

    // OpenSSL signs with its own key; the module verifies with that public key.
    Outcome VerifyOpenSslCheck(CK_KEY_TYPE type, CK_MECHANISM& m, const std::string& scheme,
                               const std::string& digest, const Bytes& data, const Bytes& openSslData)
    {
        // One key of each type for the whole run: an RSA key takes OpenSSL a while.
        ReferenceKey& key = openSslKeys[type];
        // These keys belong to OpenSSL and not to a session, so unlike `pairs` they outlast a
        // change of the work session.
        if (!key.Valid())
            key = type == CKK_RSA ? ReferenceKey::GenerateRsa(2048)
                  : type == CKK_EC ? ReferenceKey::GenerateEc("P-256")
                                   : ReferenceKey::GenerateEd25519();
        // ReferenceSign answers an invalid key with an empty signature, so a failed key generation
        // also ends in the skip below.
        const Bytes signature = ReferenceSign(key, scheme, digest, openSslData);
        if (signature.empty())
            return Skip("OpenSSL made no signature");
        CK_OBJECT_HANDLE h;
        const CK_RV rv = ImportPublic(type, key, type == CKK_EC ? kCurves[0].oid : kEd25519Oid, h);
        if (rv != CKR_OK)
            return Skip("OpenSSL's public key was not taken: " + Returned("C_CreateObject", rv));
        const std::string error = Verify(m, h, data, signature);
        // The imported key is made anew for each check and removed before the result is judged.
        Destroy(h);
        if (!error.empty())
            return Fail(error + " for OpenSSL's signature (" + HexBytes(signature) + ")");
        return Pass();
    }

    // The padding is random, so the ciphertext cannot be compared and only the way back to the
    // plaintext is checked. With `fromOpenSsl` OpenSSL encrypts to the module's public key,
    // because the module alone holds the private one.
    Outcome RsaEncryptCheck(CK_MECHANISM& m, const std::string& padding, bool fromOpenSsl)
    {
        ModulePair& pair = SharedPair(CKK_RSA);
        if (!pair.error.empty())
            return Skip(pair.error);
        Bytes cipher, back;
        std::string error;
        if (fromOpenSsl)
        {
            cipher = ReferenceRsaEncrypt(pair.reference, padding, kMessage);
            if (cipher.empty())
                return Skip("OpenSSL made no ciphertext");
        }
        else if (!(error = Encrypt(m, pair.publicKey, kMessage, cipher)).empty())
            return Fail(error);
        if (!(error = Decrypt(m, pair.privateKey, cipher, back)).empty())
            return Fail(error);
        if (back != kMessage)
            return Mismatch("decryption does not give the plaintext back", kMessage, back);
        return Pass();
    }

    // `curve` is null for RSA and for Ed25519; `bits` counts only for RSA. The check compares the
    // length of the public value and does not try the pair out.
    Outcome KeyPairGenCheck(CK_MECHANISM_TYPE mechanism, CK_ULONG bits, const Curve* curve)
    {
        CK_OBJECT_HANDLE pub, priv;
        const CK_RV rv = mechanism == CKM_RSA_PKCS_KEY_PAIR_GEN
                             ? GenerateRsa(bits, pub, priv)
                             : GenerateEc(mechanism, curve ? curve->oid : kEd25519Oid, pub, priv);
        if (rv != CKR_OK)
            return Fail(Returned("C_GenerateKeyPair", rv));
        Bytes value;
        const CK_ATTRIBUTE_TYPE type = mechanism == CKM_RSA_PKCS_KEY_PAIR_GEN ? CKA_MODULUS : CKA_EC_POINT;
        const CK_RV read = Attribute(pub, type, value);
        // Both halves go before the results are judged, so the returns below leave nothing behind.
        Destroy(priv);
        Destroy(pub);
        if (read != CKR_OK)
            return Fail("reading the public key: " + Returned("C_GetAttributeValue", read));
        const Bytes point = UnwrapPoint(value);
        // Expected bytes: 2048-bit RSA gives a modulus of 256, P-521 a point of 1 + 2 * 66 = 133
        // (the leading 04, then X and Y), and Ed25519 a key of 32.
        const size_t expected = mechanism == CKM_RSA_PKCS_KEY_PAIR_GEN ? (bits + 7) / 8
                                : curve ? 1 + 2 * ((curve->bits + 7) / 8)
                                        : 32;
        // A modulus is measured as it was read; UnwrapPoint's result has meaning only for a point.
        const size_t actual = mechanism == CKM_RSA_PKCS_KEY_PAIR_GEN ? value.size() : point.size();
        if (actual != expected)
            return Fail("the public key is " + std::to_string(actual) + " bytes long, not " +
                        std::to_string(expected));
        return Pass();
    }

    // Both sides compute the same secret from opposite halves: the module from its private key and
    // the public point of `own`, OpenSSL from the private key of `own` and the module's public
    // key.
    Outcome EcdhCheck()
    {
        ModulePair& pair = SharedPair(CKK_EC);
        if (!pair.error.empty())
            return Skip(pair.error);
        ReferenceKey own = ReferenceKey::GenerateEc("P-256");
        Bytes peerPoint = own.EcPoint();
        // CKD_NULL means no key derivation function, so the derived key is the bare X coordinate,
        // which is what ReferenceEcdh returns. The point is passed as it is, without the OCTET
        // STRING header.
        CK_ECDH1_DERIVE_PARAMS params = {CKD_NULL, 0, nullptr, peerPoint.size(), peerPoint.data()};
        CK_MECHANISM m = {CKM_ECDH1_DERIVE, &params, sizeof params};
        CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
        CK_KEY_TYPE type = CKK_GENERIC_SECRET;
        CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
        CK_ULONG length = 32;
        // The key is made non-sensitive and extractable because its CKA_VALUE is read back below.
        // The length of 32 is the size of a P-256 coordinate, so nothing is cut off.
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},         {CKA_KEY_TYPE, &type, sizeof type},
                            {CKA_TOKEN, &no, sizeof no},           {CKA_SENSITIVE, &no, sizeof no},
                            {CKA_EXTRACTABLE, &yes, sizeof yes},   {CKA_VALUE_LEN, &length, sizeof length}};
        CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
        const CK_RV rv = ck.C_DeriveKey(s, &m, pair.privateKey, t, 6, &h);
        if (rv != CKR_OK)
            return Fail(Returned("C_DeriveKey", rv));
        made.push_back(h);
        Bytes secret;
        const CK_RV read = Attribute(h, CKA_VALUE, secret);
        Destroy(h);
        if (read != CKR_OK)
            return Fail("reading the derived key: " + Returned("C_GetAttributeValue", read));
        const Bytes expected = ReferenceEcdh(own, pair.reference);
        if (secret != expected)
            return Mismatch("the shared secret differs from OpenSSL's", expected, secret);
        return Pass();
    }

    void Plan(const std::string& mechanism, const std::string& name, std::function<Outcome()> run)
    {
        plan.push_back({mechanism, name, std::move(run)});
    }

    // Skipped at once: the token lists the mechanism without the flag the check needs.
    void PlanSkip(const std::string& mechanism, const std::string& name, const std::string& why)
    {
        // The skip is planned like a real check, so it keeps its place in the order, the progress
        // count and the report.
        Plan(mechanism, name, [why] { return Skip(why); });
    }

    void PlanMechanism(CK_MECHANISM_TYPE type, const CK_MECHANISM_INFO& info);

    // The checks run in a session of their own on the user's slot (logged in as
    // the user's session is): its objects go with it when it closes, even those
    // a module refuses to destroy, and an operation a failing module leaves
    // active ends with it. A new one follows each failed check.
    CK_RV OpenWorkSession()
    {
        CK_RV rv = ck.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
        // A write-protected token refuses a read-write session. A read-only one will do, because
        // the templates used here ask for session objects.
        if (rv == CKR_TOKEN_WRITE_PROTECTED)
            rv = ck.C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s);
        if (rv != CKR_OK)
            s = CK_INVALID_HANDLE;
        return rv;
    }

    void CloseWorkSession()
    {
        // The objects have to go while `s` is still open, since Destroy works through it. The
        // pairs are forgotten with them: their handles end with the session, and SharedPair would
        // otherwise hand out dead ones. A second call finds nothing to do, so the destructor may
        // follow Run.
        DestroyAll();
        pairs.clear();
        if (s != CK_INVALID_HANDLE)
            ck.C_CloseSession(s);
        s = CK_INVALID_HANDLE;
    }

    CCryptoki& ck;
    CK_SLOT_ID slot;
    // The caller's session. It is used to count objects before and after the run and is not closed
    // here.
    CK_SESSION_HANDLE user;
    CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
    std::vector<CK_OBJECT_HANDLE> made;
    // Holds the mechanisms whose information could be read. Run fills it before planning, because
    // the AES checks look up the key sizes of CKM_AES_KEY_GEN in it.
    std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> listed;
    std::map<CK_KEY_TYPE, ModulePair> pairs;
    std::map<CK_KEY_TYPE, ReferenceKey> openSslKeys;
    std::vector<Planned> plan;
    // Parameters of the checks, kept while they run.
    std::vector<std::unique_ptr<CK_RSA_PKCS_PSS_PARAMS>> pssParams;
    // A member and not a local, because the planned checks keep a CK_MECHANISM that points to it
    // until they run. SHA-1 for both hashes and an empty label match what ReferenceRsaEncrypt
    // sets.
    CK_RSA_PKCS_OAEP_PARAMS oaep = {CKM_SHA_1, CKG_MGF1_SHA1, CKZ_DATA_SPECIFIED, nullptr, 0};
};

std::string FlagWhy(CK_MECHANISM_TYPE type, const char* flag)
{
    return "the token does not list " + std::string(flag) + " for " + Name(type);
}

// Plans at least one check for a mechanism, so each one shows up in the report. The families are
// tried in turn and most blocks return once they match; the signature block does not, because
// CKM_RSA_PKCS also encrypts and has to reach the block after it. Nothing is asked of the module
// here: a missing flag becomes a planned skip.
void Engine::PlanMechanism(CK_MECHANISM_TYPE type, const CK_MECHANISM_INFO& info)
{
    const std::string mech = Name(type);
    const bool sign = (info.flags & CKF_SIGN) != 0, verify = (info.flags & CKF_VERIFY) != 0;
    const bool encrypt = (info.flags & CKF_ENCRYPT) != 0, decrypt = (info.flags & CKF_DECRYPT) != 0;
    // Both ends of the range count. The sizes passed in are bytes for AES key generation and bits
    // for RSA and the curves.
    const auto inRange = [&](CK_ULONG size) { return size >= info.ulMinKeySize && size <= info.ulMaxKeySize; };

    // Digests.
    static const std::pair<CK_MECHANISM_TYPE, const char*> digests[] = {
        {CKM_MD5, "MD5"},       {CKM_SHA_1, "SHA1"},     {CKM_SHA224, "SHA224"},
        {CKM_SHA256, "SHA256"}, {CKM_SHA384, "SHA384"},  {CKM_SHA512, "SHA512"}};
    for (const auto& [mechanism, digest] : digests)
        if (type == mechanism)
        {
            const std::string name = "digest of three fixed inputs against OpenSSL";
            if (!(info.flags & CKF_DIGEST))
                return PlanSkip(mech, name, FlagWhy(type, "CKF_DIGEST"));
            const std::string d = digest;
            return Plan(mech, name, [this, type, d] { return DigestCheck(type, d); });
        }

    // AES.
    if (type == CKM_AES_KEY_GEN)
    {
        bool any = false;
        for (CK_ULONG bytes : {16ul, 24ul, 32ul})
            if (inRange(bytes))
            {
                any = true;
                const std::string name = "generate a " + std::to_string(bytes * 8) + "-bit key";
                if (!(info.flags & CKF_GENERATE))
                    PlanSkip(mech, name, FlagWhy(type, "CKF_GENERATE"));
                else
                    Plan(mech, name, [this, bytes] { return AesKeyGenCheck(bytes); });
            }
        if (!any)
            PlanSkip(mech, "generate a key", "the listed key sizes hold no AES key size");
        return;
    }
    static const std::pair<CK_MECHANISM_TYPE, const char*> aesModes[] = {
        {CKM_AES_ECB, "ECB"}, {CKM_AES_CBC, "CBC"}, {CKM_AES_CBC_PAD, "CBC-PAD"},
        {CKM_AES_CTR, "CTR"}, {CKM_AES_GCM, "GCM"}};
    for (const auto& [mechanism, mode] : aesModes)
        if (type == mechanism)
        {
            // A 256-bit key is used unless AES key generation is listed with a maximum below 32
            // bytes: a maximum of 24 leads to a 128-bit key. If key generation is not listed, 256
            // bits are assumed.
            const CK_ULONG keyBytes = listed.count(CKM_AES_KEY_GEN) && listed[CKM_AES_KEY_GEN].ulMaxKeySize < 32 ? 16 : 32;
            const std::string name = "encrypt and decrypt with a " + std::to_string(keyBytes * 8) +
                                     "-bit key, ciphertext against OpenSSL";
            if (!encrypt || !decrypt)
                return PlanSkip(mech, name, FlagWhy(type, !encrypt ? "CKF_ENCRYPT" : "CKF_DECRYPT"));
            const std::string m = mode;
            return Plan(mech, name, [this, type, m, keyBytes] { return AesCheck(type, m, keyBytes); });
        }

    // Key pair generation.
    if (type == CKM_RSA_PKCS_KEY_PAIR_GEN || type == CKM_EC_KEY_PAIR_GEN || type == CKM_EC_EDWARDS_KEY_PAIR_GEN)
    {
        // The sizes in range are collected first, so that the flag is tested in one place for all
        // three mechanisms. For Ed25519 either 255 or 256 bits within the listed range is enough.
        std::vector<std::pair<std::string, std::function<Outcome()>>> sizes;
        if (type == CKM_RSA_PKCS_KEY_PAIR_GEN)
        {
            for (CK_ULONG bits : {1024ul, 2048ul, 3072ul, 4096ul})
                if (inRange(bits))
                    sizes.push_back({"generate a " + std::to_string(bits) + "-bit key pair",
                                     [this, type, bits] { return KeyPairGenCheck(type, bits, nullptr); }});
        }
        else if (type == CKM_EC_KEY_PAIR_GEN)
        {
            // The planned check keeps a pointer to the curve, which stays valid because kCurves
            // lasts as long as the program.
            for (const Curve& curve : kCurves)
                if (inRange(curve.bits))
                    sizes.push_back({std::string("generate a key pair on ") + curve.name,
                                     [this, type, c = &curve] { return KeyPairGenCheck(type, c->bits, c); }});
        }
        else if (inRange(255) || inRange(256))
            sizes.push_back({"generate an Ed25519 key pair", [this, type] { return KeyPairGenCheck(type, 255, nullptr); }});
        if (sizes.empty())
            return PlanSkip(mech, "generate a key pair", "the listed key sizes hold no size the self-test knows");
        for (auto& [name, run] : sizes)
        {
            if (!(info.flags & CKF_GENERATE_KEY_PAIR))
                PlanSkip(mech, name, FlagWhy(type, "CKF_GENERATE_KEY_PAIR"));
            else
                Plan(mech, name, run);
        }
        return;
    }

    // Signatures: the mechanism's parameters, what the module signs and what OpenSSL signs.
    CK_KEY_TYPE keyType = CKK_RSA;
    bool signs = true;   // a signature mechanism the self-test knows
    std::string scheme, digest;
    // Both sides start out with the message itself; the branches below put a hash in its place
    // where the module or OpenSSL needs one.
    Bytes data = kMessage, openSslData = kMessage;
    CK_MECHANISM m = {type, nullptr, 0};
    const DigestKind* sha256 = DigestOf(CKM_SHA256);
    if (type == CKM_RSA_PKCS)
    {
        keyType = CKK_RSA;
        // `digest` stays empty, so OpenSSL pads the message as it is, without hashing it, just as
        // this mechanism does.
        scheme = "PKCS1";
    }
    else if (type == CKM_RSA_PKCS_PSS)
    {
        keyType = CKK_RSA;
        scheme = "PSS";
        digest = sha256->name;
        // This mechanism takes a finished hash, so both sides are given the SHA-256 digest of the
        // message and not the message.
        data = openSslData = ReferenceDigest(digest, kMessage);
        // The planned check stores only a pointer to these parameters. They live on the heap so
        // that the pointer survives growth of the vector, which moves the unique_ptrs but not what
        // they point to.
        pssParams.push_back(std::make_unique<CK_RSA_PKCS_PSS_PARAMS>(
            CK_RSA_PKCS_PSS_PARAMS{CKM_SHA256, CKG_MGF1_SHA256, sha256->length}));
        m = {type, pssParams.back().get(), sizeof(CK_RSA_PKCS_PSS_PARAMS)};
    }
    else if (type == CKM_ECDSA)
    {
        keyType = CKK_EC;
        scheme = "ECDSA";
        // `digest` is left empty on purpose: the hash is already taken, and naming it would make
        // ReferenceSign hash it a second time.
        data = openSslData = ReferenceDigest("SHA256", kMessage);
    }
    else if (type == CKM_EDDSA)
    {
        keyType = CKK_EC_EDWARDS;
        scheme = "EDDSA";
    }
    else
    {
        // With the mechanisms of kHashSigns the module hashes the message itself, so `data` stays
        // the message. For CKM_SHA384_RSA_PKCS_PSS the module is given the 18 bytes of kMessage
        // and OpenSSL the 48 bytes of their digest.
        signs = false;
        for (const HashSign& hs : kHashSigns)
            if (hs.mechanism == type)
            {
                const DigestKind* d = DigestOf(hs.digest);
                signs = true;
                scheme = hs.scheme;
                digest = d->name;
                keyType = scheme == "ECDSA" ? CKK_EC : CKK_RSA;
                if (scheme == "PSS")
                {
                    // OpenSSL's side signs the hash with the same parameters.
                    openSslData = ReferenceDigest(digest, kMessage);
                    pssParams.push_back(std::make_unique<CK_RSA_PKCS_PSS_PARAMS>(
                        CK_RSA_PKCS_PSS_PARAMS{hs.digest, d->mgf, d->length}));
                    m = {type, pssParams.back().get(), sizeof(CK_RSA_PKCS_PSS_PARAMS)};
                }
            }
    }
    if (signs)
    {
        const std::string ownName = "sign and verify; OpenSSL verifies the module's signature";
        const std::string otherName = "verify a signature OpenSSL made";
        // The first check verifies what it has signed and so needs both flags; the second has
        // OpenSSL's signature and needs only CKF_VERIFY. The lambdas are mutable because the
        // checks take their copy of the mechanism by non-const reference.
        if (!sign || !verify)
            PlanSkip(mech, ownName, FlagWhy(type, !sign ? "CKF_SIGN" : "CKF_VERIFY"));
        else
            Plan(mech, ownName, [this, keyType, m, scheme, digest, data, openSslData]() mutable {
                return SignCheck(keyType, m, scheme, digest, data, openSslData);
            });
        if (!verify)
            PlanSkip(mech, otherName, FlagWhy(type, "CKF_VERIFY"));
        else
            Plan(mech, otherName, [this, keyType, m, scheme, digest, data, openSslData]() mutable {
                return VerifyOpenSslCheck(keyType, m, scheme, digest, data, openSslData);
            });
    }

    // RSA encryption (CKM_RSA_PKCS signs and encrypts).
    if (type == CKM_RSA_PKCS || type == CKM_RSA_PKCS_OAEP)
    {
        const std::string padding = type == CKM_RSA_PKCS ? "PKCS1" : "OAEP";
        CK_MECHANISM em = {type, nullptr, 0};
        if (type == CKM_RSA_PKCS_OAEP)
            em = {type, &oaep, sizeof oaep};
        const std::string ownName = "encrypt then decrypt";
        const std::string otherName = "decrypt a ciphertext OpenSSL made";
        if (!encrypt || !decrypt)
        {
            PlanSkip(mech, ownName, FlagWhy(type, !encrypt ? "CKF_ENCRYPT" : "CKF_DECRYPT"));
            PlanSkip(mech, otherName, FlagWhy(type, "CKF_DECRYPT"));
        }
        else
        {
            // Both directions end with the module decrypting; they differ in who encrypts, which
            // the last argument tells.
            Plan(mech, ownName, [this, em, padding]() mutable { return RsaEncryptCheck(em, padding, false); });
            Plan(mech, otherName, [this, em, padding]() mutable { return RsaEncryptCheck(em, padding, true); });
        }
        return;
    }
    // The signature mechanisms already have their checks. Without this return they would also get
    // the "not supported" entry at the end.
    if (signs)
        return;

    if (type == CKM_ECDH1_DERIVE)
    {
        const std::string name = "derive a P-256 shared secret, against OpenSSL's";
        if (!(info.flags & CKF_DERIVE))
            return PlanSkip(mech, name, FlagWhy(type, "CKF_DERIVE"));
        return Plan(mech, name, [this] { return EcdhCheck(); });
    }

    // Everything else.
    Plan(mech, "-", [] {
        Outcome o;
        o.result = CheckResult::NotSupported;
        o.detail = "the self-test does not know how to try this mechanism";
        return o;
    });
}

// Counts the objects the session can see, or gives -1 if the search fails. An empty template
// matches every object. They come in groups of up to 64: 130 objects arrive as 64, 64 and 2, and a
// further call that finds none ends the loop.
long CountObjects(CCryptoki& ck, CK_SESSION_HANDLE s)
{
    if (ck.C_FindObjectsInit(s, nullptr, 0) != CKR_OK)
        return -1;
    long count = 0;
    CK_OBJECT_HANDLE handles[64];
    CK_ULONG found = 0;
    CK_RV rv;
    while ((rv = ck.C_FindObjects(s, handles, 64, &found)) == CKR_OK && found > 0)
    {
        count += static_cast<long>(found);
        if (found > 64)
            break;
    }
    // Called after an error as well, since a search left open would make the next
    // C_FindObjectsInit on this session fail.
    ck.C_FindObjectsFinal(s);
    return rv == CKR_OK ? count : -1;
}

SelfTestReport Engine::Run(SelfTestProgress* progress)
{
    SelfTestReport report;
    report.slot = slot;
    CK_INFO info{};
    // If this or the token query fails, its fields are just not filled in and the run goes on.
    // Only a missing mechanism list or work session stops it.
    if (ck.C_GetInfo(&info) == CKR_OK)
    {
        report.manufacturer = FieldText(info.manufacturerID, sizeof info.manufacturerID);
        report.libraryDescription = FieldText(info.libraryDescription, sizeof info.libraryDescription);
        report.cryptokiVersion = VersionText(info.cryptokiVersion);
        report.libraryVersion = VersionText(info.libraryVersion);
    }
    CK_TOKEN_INFO token{};
    if (ck.C_GetTokenInfo(slot, &token) == CKR_OK)
    {
        report.tokenLabel = FieldText(token.label, sizeof token.label);
        report.tokenManufacturer = FieldText(token.manufacturerID, sizeof token.manufacturerID);
        report.tokenModel = FieldText(token.model, sizeof token.model);
        report.tokenSerial = FieldText(token.serialNumber, sizeof token.serialNumber);
        report.tokenFlags = TokenFlagsText(token.flags).utf8_string();
    }

    CK_ULONG count = 0;
    CK_RV rv = ck.C_GetMechanismList(slot, nullptr, &count);
    std::vector<CK_MECHANISM_TYPE> types(count);
    if (rv == CKR_OK && count > 0)
        rv = ck.C_GetMechanismList(slot, types.data(), &count);
    if (rv != CKR_OK)
    {
        report.error = Returned("C_GetMechanismList", rv);
        return report;
    }
    // The second call may report fewer mechanisms than the first announced, so the unused tail is
    // dropped; otherwise zero entries would be tested as mechanisms.
    types.resize(std::min<size_t>(count, types.size()));
    for (CK_MECHANISM_TYPE type : types)
    {
        SelfTestMechanism entry;
        entry.type = type;
        entry.name = Name(type);
        CK_MECHANISM_INFO mi{};
        // A mechanism whose information cannot be read stays in the report with the reason, and
        // gets a planned skip below in place of checks.
        rv = ck.C_GetMechanismInfo(slot, type, &mi);
        if (rv == CKR_OK)
        {
            entry.minKeySize = mi.ulMinKeySize;
            entry.maxKeySize = mi.ulMaxKeySize;
            entry.flags = MechanismFlagsText(mi.flags).utf8_string();
            listed[type] = mi;
        }
        else
            entry.infoError = Returned("C_GetMechanismInfo", rv);
        report.mechanisms.push_back(entry);
    }

    // Counted before the work session exists and again after it is closed, so a difference between
    // the two numbers is not due to session objects still in use by the checks.
    report.objectsBefore = CountObjects(ck, user);
    rv = OpenWorkSession();
    if (rv != CKR_OK)
    {
        report.error = "no session to work in: " + Returned("C_OpenSession", rv);
        return report;
    }
    Plan("", "generate 32 random bytes (length right, not all equal)", [this] { return RandomCheck(); });
    for (const SelfTestMechanism& entry : report.mechanisms)
    {
        if (!entry.infoError.empty())
            PlanSkip(entry.name, "-", entry.infoError);
        else
            PlanMechanism(entry.type, listed[entry.type]);
    }

    // The plan is complete by now and must not grow while it runs, since `p` refers to an element
    // of the vector.
    for (size_t i = 0; i < plan.size(); ++i)
    {
        const Planned& p = plan[i];
        SelfTestCheck check;
        check.mechanism = p.mechanism;
        check.name = p.name;
        // Step is given the number of checks already done, so the first call says 0. Once it has
        // answered false it is not called again, and the remaining checks are recorded as skipped,
        // which keeps the whole plan in the report.
        if (!report.cancelled && progress &&
            !progress->Step(i, plan.size(), (p.mechanism.empty() ? "" : p.mechanism + ": ") + p.name))
            report.cancelled = true;
        if (report.cancelled)
        {
            check.result = CheckResult::Skipped;
            check.detail = "cancelled";
            report.checks.push_back(check);
            continue;
        }
        // The first check that needs a shared pair also pays for generating it, so its time can be
        // much longer than that of the next one with the same key type.
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = p.run();
        check.milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        check.result = outcome.result;
        check.detail = outcome.detail;
        if (outcome.compared)
        {
            check.expected = HexBytes(outcome.expected);
            check.actual = HexBytes(outcome.actual);
        }
        report.checks.push_back(check);
        if (check.result == CheckResult::Failed)
        {
            CloseWorkSession();
            // If no new session can be opened the loop ends, and the checks not yet reached are
            // absent from the report; `error` tells why.
            if ((rv = OpenWorkSession()) != CKR_OK)
            {
                report.error = "no session to work in: " + Returned("C_OpenSession", rv);
                break;
            }
        }
    }
    // Reports done equal to total, with no message, to mark the end. The answer is ignored, since
    // nothing is left to cancel.
    if (progress && !report.cancelled)
        progress->Step(plan.size(), plan.size(), std::string());
    // Has to come before the count, so that the objects of the checks are gone by then.
    CloseWorkSession();
    report.objectsAfter = CountObjects(ck, user);
    return report;
}
} // namespace

const char* CheckResultText(CheckResult result)
{
    switch (result)
    {
    case CheckResult::Passed: return "passed";
    case CheckResult::Failed: return "failed";
    case CheckResult::NotSupported: return "not supported";
    case CheckResult::Skipped: return "skipped";
    }
    return "";
}

size_t SelfTestReport::Count(CheckResult result) const
{
    return static_cast<size_t>(
        std::count_if(checks.begin(), checks.end(), [result](const SelfTestCheck& c) { return c.result == result; }));
}

// The caller's session has to be open on `slot` and stays open. `progress` may be null; the run
// then cannot be cancelled. If an exception leaves Run, the Engine's destructor still closes the
// work session.
SelfTestReport RunSelfTest(CCryptoki& cryptoki, CK_SLOT_ID slot, CK_SESSION_HANDLE session,
                           SelfTestProgress* progress)
{
    Engine engine(cryptoki, slot, session);
    return engine.Run(progress);
}
