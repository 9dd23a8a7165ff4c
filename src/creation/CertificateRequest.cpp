/*
 * Builds certificate requests and self-signed certificates whose signature is made outside
 * OpenSSL, by a PKCS#11 module. ChooseSignPlan picks a mechanism the module offers,
 * SignedObjectBuilder::Prepare returns the bytes to be signed, and SignInput converts them to what
 * that mechanism takes. Finish then inserts the signature, verifies it and encodes the object,
 * which SignedObjectFileBytes can wrap as PEM. The builder keeps the object, the key pointer and
 * two flags between the calls, so Finish needs a successful Prepare and a key that is still alive.
 */
#include "creation/CertificateRequest.h"

#include "selftest/ReferenceCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <wx/string.h>

#include <algorithm>
#include <cctype>

namespace {

struct MdContextDeleter { void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); } };
struct AlgorDeleter { void operator()(X509_ALGOR* p) const { X509_ALGOR_free(p); } };
struct ExtensionsDeleter
{
    // Frees the extensions along with the stack, since AddExtension hands each one over to it.
    void operator()(STACK_OF(X509_EXTENSION)* p) const { sk_X509_EXTENSION_pop_free(p, X509_EXTENSION_free); }
};
struct GeneralNamesDeleter { void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); } };
struct BitStringDeleter { void operator()(ASN1_BIT_STRING* p) const { ASN1_BIT_STRING_free(p); } };
struct IntegerDeleter { void operator()(ASN1_INTEGER* p) const { ASN1_INTEGER_free(p); } };
using AlgorPtr = std::unique_ptr<X509_ALGOR, AlgorDeleter>;
using ExtensionsPtr = std::unique_ptr<STACK_OF(X509_EXTENSION), ExtensionsDeleter>;

std::string Trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    // The cast matters for UTF-8 text: a negative char passed to isspace is undefined behaviour.
    // In a text of blanks only, begin reaches end and the result is empty.
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

// HashName, HashMd and MechanismsOf must agree on each value, including SHA-256 as the default.
// Otherwise the algorithm written in the object would differ from the one used to sign, and Finish
// would reject the signature.
const char* HashName(SignatureHash hash)
{
    switch (hash)
    {
    case SignatureHash::Sha384: return "SHA384";
    case SignatureHash::Sha512: return "SHA512";
    default: return "SHA256";
    }
}

const EVP_MD* HashMd(SignatureHash hash)
{
    switch (hash)
    {
    case SignatureHash::Sha384: return EVP_sha384();
    case SignatureHash::Sha512: return EVP_sha512();
    default: return EVP_sha256();
    }
}

// The mechanisms per hash: hashing RSA PKCS#1, hashing PSS, hashing ECDSA, the
// PSS parameters' hash and mask generation.
struct HashMechanisms
{
    CK_MECHANISM_TYPE rsaPkcs, rsaPss, ecdsa, hashAlg, mgf;
    // Digest length in bytes, which ChooseSignPlan also uses as the PSS salt length.
    CK_ULONG length;
};

HashMechanisms MechanismsOf(SignatureHash hash)
{
    switch (hash)
    {
    case SignatureHash::Sha384:
        return {CKM_SHA384_RSA_PKCS, CKM_SHA384_RSA_PKCS_PSS, CKM_ECDSA_SHA384, CKM_SHA384, CKG_MGF1_SHA384, 48};
    case SignatureHash::Sha512:
        return {CKM_SHA512_RSA_PKCS, CKM_SHA512_RSA_PKCS_PSS, CKM_ECDSA_SHA512, CKM_SHA512, CKG_MGF1_SHA512, 64};
    default:
        return {CKM_SHA256_RSA_PKCS, CKM_SHA256_RSA_PKCS_PSS, CKM_ECDSA_SHA256, CKM_SHA256, CKG_MGF1_SHA256, 32};
    }
}

bool Offers(const std::vector<CK_MECHANISM_TYPE>& signing, CK_MECHANISM_TYPE type)
{
    return std::find(signing.begin(), signing.end(), type) != signing.end();
}

// The DER of the signature algorithm OpenSSL writes for this key and these
// choices, asked from a verification context of the public key (it knows the
// PSS parameters and which algorithms have no parameters).
AlgorPtr SignatureAlgorithm(EVP_PKEY* key, KeyAlgorithm algorithm, const RequestChoices& choices,
                            std::string& problem)
{
    std::unique_ptr<EVP_MD_CTX, MdContextDeleter> md(EVP_MD_CTX_new());
    // Set by the init call and owned by md, so it is not freed separately.
    EVP_PKEY_CTX* context = nullptr;
    // Ed25519 does its hashing internally, and OpenSSL refuses a digest name for it.
    const char* hash = algorithm == KeyAlgorithm::Ed25519 ? nullptr : HashName(choices.hash);
    bool ok = md && EVP_DigestVerifyInit_ex(md.get(), &context, hash, nullptr, nullptr, key, nullptr) == 1;
    // The salt length and mask hash must equal the pssParams from ChooseSignPlan, because a
    // verifier takes them from this algorithm. With SHA-384 both sides use a 48-byte salt.
    if (ok && algorithm == KeyAlgorithm::Rsa && choices.padding == RsaPadding::Pss)
        ok = EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PSS_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(context, RSA_PSS_SALTLEN_DIGEST) == 1 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md_name(context, hash, nullptr) == 1;
    unsigned char buffer[256];
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_SIGNATURE_PARAM_ALGORITHM_ID, buffer, sizeof buffer),
        OSSL_PARAM_construct_end(),
    };
    // OpenSSL skips parameters it does not recognise and can still report success, so the modified
    // flag is checked before the buffer is used.
    if (ok)
        ok = EVP_PKEY_CTX_get_params(context, params) == 1 && OSSL_PARAM_modified(&params[0]) &&
             params[0].return_size > 0;
    AlgorPtr result;
    if (ok)
    {
        const unsigned char* p = buffer;
        result.reset(d2i_X509_ALGOR(nullptr, &p, static_cast<long>(params[0].return_size)));
    }
    // Any failed step above leaves result null, so one message here covers them all.
    if (!result)
        problem = "OpenSSL has no signature algorithm for this key with the chosen hash";
    return result;
}

// Appends the extension made of `value` (an OpenSSL structure of the nid's type).
bool AddExtension(STACK_OF(X509_EXTENSION)* extensions, int nid, int critical, void* value)
{
    // The value is encoded into a new extension and stays the caller's. The extension belongs to
    // the stack once the push succeeds; until then it is freed here.
    X509_EXTENSION* extension = X509V3_EXT_i2d(nid, critical, value);
    if (!extension)
        return false;
    if (!sk_X509_EXTENSION_push(extensions, extension))
    {
        X509_EXTENSION_free(extension);
        return false;
    }
    return true;
}

// The extensions the choices ask for: alternative names and key usage.
bool ChosenExtensions(const RequestChoices& choices, STACK_OF(X509_EXTENSION)* extensions, std::string& problem)
{
    if (!choices.dnsNames.empty() || !choices.emails.empty())
    {
        std::unique_ptr<GENERAL_NAMES, GeneralNamesDeleter> names(GENERAL_NAMES_new());
        // Ownership moves in two steps: GENERAL_NAME_set0_value gives the string to the name, and
        // the push gives the name to the list. Each failure path frees just what has not been
        // handed over yet.
        const auto add = [&](int type, const std::string& text) {
            GENERAL_NAME* name = GENERAL_NAME_new();
            ASN1_IA5STRING* value = ASN1_IA5STRING_new();
            if (!name || !value || ASN1_STRING_set(value, text.data(), static_cast<int>(text.size())) != 1)
            {
                GENERAL_NAME_free(name);
                ASN1_IA5STRING_free(value);
                return false;
            }
            GENERAL_NAME_set0_value(name, type, value);
            if (!sk_GENERAL_NAME_push(names.get(), name))
            {
                GENERAL_NAME_free(name);
                return false;
            }
            return true;
        };
        // Runs before the names are built because ASN1_STRING_set copies the bytes as they are,
        // without checking that they suit the type.
        if (!CheckAlternativeNames(choices, problem))
            return false;
        // A failing add sets no message; Prepare supplies a general one when problem is still
        // empty.
        for (const std::string& dns : choices.dnsNames)
            if (!add(GEN_DNS, dns))
                return false;
        for (const std::string& email : choices.emails)
            if (!add(GEN_EMAIL, email))
                return false;
        if (!names || !AddExtension(extensions, NID_subject_alt_name, 0, names.get()))
        {
            problem = "OpenSSL could not encode the alternative names";
            return false;
        }
    }
    unsigned usage = choices.keyUsage;
    // A self-signed certificate signs a certificate: itself. OpenSSL takes it
    // as its own issuer only when the usage allows that.
    if (usage && choices.selfSigned)
        usage |= UsageCertificateSign;
    // With no usage chosen the extension is left out, for self-signed certificates as well. A
    // certificate without it has no restriction on its key's use.
    if (usage)
    {
        std::unique_ptr<ASN1_BIT_STRING, BitStringDeleter> bits(ASN1_BIT_STRING_new());
        bool ok = bits != nullptr;
        // ASN.1 counts bits from the most significant end, so bit 0 is mask 0x80. A usage of 0xA0
        // sets bits 0 and 2. Values above 0xFF have no effect here.
        for (int bit = 0; ok && bit < 8; ++bit)
            if (usage & (0x80u >> bit))
                ok = ASN1_BIT_STRING_set_bit(bits.get(), bit, 1) == 1;
        if (!ok || !AddExtension(extensions, NID_key_usage, 1, bits.get()))
        {
            problem = "OpenSSL could not encode the key usage";
            return false;
        }
    }
    return true;
}

// Takes ownership of data even when the length is zero or negative, so callers pass an i2d result
// straight in and test for an empty vector.
std::vector<CK_BYTE> BufferBytes(unsigned char* data, int length)
{
    OpenSslBuffer owned(data);
    if (length <= 0 || !data)
        return {};
    return std::vector<CK_BYTE>(data, data + length);
}

// A signature's bits are all used: without this flag OpenSSL would count the
// last byte's trailing zero bits as unused and drop them from the encoding.
void NoUnusedBits(ASN1_BIT_STRING* bits)
{
    // The low three bits of flags hold the count of unused bits, set to zero here. The next flag
    // makes the encoder use that count instead of working one out; otherwise a final byte of 0x00
    // would be dropped whole.
    bits->flags &= ~0x07L;
    bits->flags |= ASN1_STRING_FLAG_BITS_LEFT;
}

} // namespace

// Splits the line at commas, then each part at its equals sign, and adds the entries in the order
// typed. The first bad part ends the parse with null and a message in problem.
X509NamePtr ParseSubjectLine(const std::string& text, std::string& problem)
{
    if (Trim(text).empty())
    {
        problem = "The subject is empty: type it as CN=name,O=organization,C=country";
        return nullptr;
    }
    // Parts between the commas that no backslash escapes.
    std::vector<std::string> parts(1);
    // A backslash is an escape only directly before a comma and is otherwise kept as text.
    // "CN=test,O=A\, B" gives the parts "CN=test" and "O=A, B". A trailing comma leaves an empty
    // last part, which is refused below.
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ',')
        {
            parts.back() += ',';
            ++i;
        }
        else if (text[i] == ',')
            parts.emplace_back();
        else
            parts.back() += text[i];
    }
    X509NamePtr name(X509_NAME_new());
    if (!name)
    {
        problem = "OpenSSL could not make a name";
        return nullptr;
    }
    for (const std::string& part : parts)
    {
        // Only the first equals sign separates, so "CN=a=b" has the value "a=b". The position is
        // not used until the npos test below has passed.
        const size_t equals = part.find('=');
        if (Trim(part).empty())
        {
            problem = "The subject has an empty part between two commas";
            return nullptr;
        }
        if (equals == std::string::npos)
        {
            problem = "\"" + Trim(part) + "\" is not of the form TYPE=value";
            return nullptr;
        }
        const std::string type = Trim(part.substr(0, equals));
        const std::string value = Trim(part.substr(equals + 1));
        // OpenSSL accepts a short name, a long name or a known OID in dotted form. Names are
        // case-sensitive, so "cn" is reported as unknown.
        const int nid = type.empty() ? NID_undef : OBJ_txt2nid(type.c_str());
        if (nid == NID_undef)
        {
            problem = "Unknown name type \"" + type + "\" (use CN, O, OU, C, ST, L, emailAddress...)";
            return nullptr;
        }
        if (value.empty())
        {
            problem = "The value of " + type + " is empty";
            return nullptr;
        }
        // The first -1 has OpenSSL measure the zero-terminated value, the second appends the entry
        // at the end, and 0 makes it a component of its own. OpenSSL also applies the type's
        // length limits here, which is how a three-letter country fails.
        if (X509_NAME_add_entry_by_NID(name.get(), nid, MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) != 1)
        {
            problem = nid == NID_countryName ? "The country (C) must be two letters, such as DE"
                                             : "\"" + value + "\" is not a valid value of " + type;
            return nullptr;
        }
    }
    return name;
}

// Stops at the first bad entry and names it in problem. DNS entries must not be empty, because
// front and back are called on them at once; SplitList produces no empty entries.
bool CheckAlternativeNames(const RequestChoices& choices, std::string& problem)
{
    for (const std::string& dns : choices.dnsNames)
    {
        if (dns.front() == '.' || dns.back() == '.' || dns.front() == '-' ||
            !std::all_of(dns.begin(), dns.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '*';
            }))
        {
            problem = "\"" + dns + "\" is not a DNS name";
            return false;
        }
    }
    for (const std::string& email : choices.emails)
    {
        // Requires exactly one @ with text on both sides. Characters are limited to 0x21 to 0x7e:
        // the first comparison drops blanks, control characters and negative chars, and the second
        // drops DEL and, where char is unsigned, bytes from 0x80 up.
        const size_t at = email.find('@');
        if (at == std::string::npos || at == 0 || at + 1 == email.size() ||
            email.find('@', at + 1) != std::string::npos ||
            !std::all_of(email.begin(), email.end(),
                         [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x7f; }))
        {
            problem = "\"" + email + "\" is not an e-mail address";
            return false;
        }
    }
    return true;
}

std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> entries;
    std::string current;
    // The added space ends the last entry, so no separate step is needed after the loop. Runs of
    // separators add nothing: "a, b;;c" gives a, b and c.
    for (char c : text + " ")
    {
        if (c == ',' || c == ';' || std::isspace(static_cast<unsigned char>(c)))
        {
            if (!current.empty())
                entries.push_back(current);
            current.clear();
        }
        else
            current += c;
    }
    return entries;
}

KeyAlgorithm AlgorithmOfKey(CK_KEY_TYPE keyType, const std::vector<CK_BYTE>& ecParams)
{
    switch (keyType)
    {
    case CKK_RSA: return KeyAlgorithm::Rsa;
    case CKK_EC: return KeyAlgorithm::Ec;
    // This key type covers several Edwards curves, so the parameters decide. They are not looked
    // at for the other types.
    case CKK_EC_EDWARDS: return CurveName(ecParams) == SN_ED25519 ? KeyAlgorithm::Ed25519 : KeyAlgorithm::Other;
    default: return KeyAlgorithm::Other;
    }
}

const char* AlgorithmName(KeyAlgorithm algorithm)
{
    switch (algorithm)
    {
    case KeyAlgorithm::Rsa: return "RSA";
    case KeyAlgorithm::Ec: return "EC";
    case KeyAlgorithm::Ed25519: return "Ed25519";
    default: return "other";
    }
}

// Fills plan for the key and returns false when the module offers no usable mechanism; plan may
// then be partly set and is not to be used. As an example, RSA with PSS and SHA-384 on a module
// that has only the raw PSS mechanism gives CKM_RSA_PKCS_PSS, a Hash input and a 48-byte salt.
bool ChooseSignPlan(KeyAlgorithm algorithm, SignatureHash hash, RsaPadding padding,
                    const std::vector<CK_MECHANISM_TYPE>& signing, SignPlan& plan)
{
    const HashMechanisms m = MechanismsOf(hash);
    // Starts from a fresh plan so that nothing from an earlier choice, such as the PSS flag,
    // carries over.
    plan = SignPlan();
    // The mechanism that hashes itself when the module offers it, else the raw
    // one with its input made here.
    const auto choose = [&](CK_MECHANISM_TYPE hashing, CK_MECHANISM_TYPE raw, SignPlan::Input input) {
        if (Offers(signing, hashing))
        {
            // The input stays at the default of a fresh plan; only the raw mechanism changes it.
            plan.mechanism = hashing;
            return true;
        }
        if (!Offers(signing, raw))
            return false;
        plan.mechanism = raw;
        plan.input = input;
        return true;
    };
    switch (algorithm)
    {
    case KeyAlgorithm::Rsa:
        if (padding == RsaPadding::Pss)
        {
            plan.pss = true;
            // Set before choosing because both PSS mechanisms take these parameters.
            plan.pssParams = {m.hashAlg, m.mgf, m.length};
            return choose(m.rsaPss, CKM_RSA_PKCS_PSS, SignPlan::Hash);
        }
        // CKM_RSA_PKCS only pads and signs, so the input itself has to name the hash. That is why
        // it gets a DigestInfo and not the bare digest.
        return choose(m.rsaPkcs, CKM_RSA_PKCS, SignPlan::DigestInfo);
    case KeyAlgorithm::Ec:
        plan.ecdsa = true;
        return choose(m.ecdsa, CKM_ECDSA, SignPlan::Hash);
    case KeyAlgorithm::Ed25519:
        plan.mechanism = CKM_EDDSA;
        return Offers(signing, CKM_EDDSA);
    default:
        return false;
    }
}

std::string NeededMechanismsText(KeyAlgorithm algorithm)
{
    switch (algorithm)
    {
    case KeyAlgorithm::Rsa: return "CKM_RSA_PKCS, CKM_RSA_PKCS_PSS or CKM_SHA256_RSA_PKCS (and the SHA-384/512 forms)";
    case KeyAlgorithm::Ec: return "CKM_ECDSA or CKM_ECDSA_SHA256 (and the SHA-384/512 forms)";
    case KeyAlgorithm::Ed25519: return "CKM_EDDSA";
    default: return "a signing mechanism for RSA, EC or Ed25519 keys";
    }
}

// The hash must be the one given to ChooseSignPlan. An empty result means the digest failed,
// unless tbs itself was empty.
std::vector<CK_BYTE> SignInput(const SignPlan& plan, SignatureHash hash, const std::vector<CK_BYTE>& tbs)
{
    if (plan.input == SignPlan::Message)
        return tbs;
    std::vector<CK_BYTE> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(tbs.data(), tbs.size(), digest.data(), &length, HashMd(hash), nullptr) != 1)
        return {};
    digest.resize(length);
    if (plan.input == SignPlan::Hash)
        return digest;
    // DigestInfo: SEQUENCE { AlgorithmIdentifier { hash OID, NULL }, OCTET STRING digest }.
    static const CK_BYTE sha256Prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                                           0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    static const CK_BYTE sha384Prefix[] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                                           0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
    static const CK_BYTE sha512Prefix[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                                           0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
    const CK_BYTE* prefix = hash == SignatureHash::Sha384   ? sha384Prefix
                            : hash == SignatureHash::Sha512 ? sha512Prefix
                                                            : sha256Prefix;
    // The three prefixes are equally long, 19 bytes, so one sizeof serves for whichever was
    // picked. With SHA-256 the result has 19 + 32 = 51 bytes.
    std::vector<CK_BYTE> info(prefix, prefix + sizeof sha256Prefix);
    info.insert(info.end(), digest.begin(), digest.end());
    return info;
}

// PKCS#11 returns r and s as two halves of equal length, while X.509 wants a DER SEQUENCE of two
// INTEGERs.
std::vector<CK_BYTE> EcdsaSignatureDer(const std::vector<CK_BYTE>& rs)
{
    return EcdsaRawToDer(rs);
}

// Encodes the parts as a public key file in memory and lets OpenSSL read it back, so the key's
// structure is not assembled a second time here. On failure the reason goes to problem and the
// result is null.
PkeyPtr PublicKeyFromParts(const PublicKeyParts& parts, std::string& problem)
{
    std::vector<CK_BYTE> der;
    wxString reason;
    if (!PublicKeyFileBytes(parts, ExportFormat::Der, der, reason))
    {
        problem = reason.ToStdString(wxConvUTF8);
        return nullptr;
    }
    const unsigned char* p = der.data();
    PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    if (!key)
        problem = "OpenSSL could not read the public key";
    return key;
}

SignedObjectBuilder::SignedObjectBuilder() = default;
SignedObjectBuilder::~SignedObjectBuilder() = default;

// Checks the key type, then makes the subject, signature algorithm and extensions that both kinds
// of object share, and finally builds a request or a certificate. On success tbs holds the exact
// bytes the signature must cover, so the signed part must not change before Finish.
bool SignedObjectBuilder::Prepare(EVP_PKEY* publicKey, const RequestChoices& choices,
                                  const std::vector<CK_BYTE>& serial, std::vector<CK_BYTE>& tbs,
                                  std::string& problem)
{
    // Only the pointer is kept; the caller still owns the key, and Finish verifies with it.
    key = publicKey;
    selfSigned = choices.selfSigned;
    KeyAlgorithm algorithm = KeyAlgorithm::Other;
    if (EVP_PKEY_is_a(publicKey, "RSA"))
        algorithm = KeyAlgorithm::Rsa;
    else if (EVP_PKEY_is_a(publicKey, "EC"))
        algorithm = KeyAlgorithm::Ec;
    else if (EVP_PKEY_is_a(publicKey, "ED25519"))
        algorithm = KeyAlgorithm::Ed25519;
    if (algorithm == KeyAlgorithm::Other)
    {
        problem = "Only RSA, EC and Ed25519 keys can sign a request or certificate";
        return false;
    }
    // Tells Finish to convert the module's raw signature.
    ecdsa = algorithm == KeyAlgorithm::Ec;

    X509NamePtr subject = ParseSubjectLine(choices.subject, problem);
    if (!subject)
        return false;
    AlgorPtr signatureAlgorithm = SignatureAlgorithm(publicKey, algorithm, choices, problem);
    if (!signatureAlgorithm)
        return false;
    ExtensionsPtr extensions(sk_X509_EXTENSION_new_null());
    if (!extensions || !ChosenExtensions(choices, extensions.get(), problem))
    {
        if (problem.empty())
            problem = "OpenSSL could not make the extensions";
        return false;
    }

    unsigned char* der = nullptr;
    int length = 0;
    if (!selfSigned)
    {
        request.reset(X509_REQ_new());
        // Version 0 stands for version 1 in the encoding. With no extensions the call is skipped,
        // so the request gets no extension attribute. The signature algorithm lies outside a
        // request's signed part, so it has to be set only once.
        bool ok = request && X509_REQ_set_version(request.get(), 0) == 1 &&
                  X509_REQ_set_subject_name(request.get(), subject.get()) == 1 &&
                  X509_REQ_set_pubkey(request.get(), publicKey) == 1 &&
                  (sk_X509_EXTENSION_num(extensions.get()) == 0 ||
                   X509_REQ_add_extensions(request.get(), extensions.get()) == 1) &&
                  X509_REQ_set1_signature_algo(request.get(), signatureAlgorithm.get()) == 1;
        // The i2d_re_ form encodes the signed part afresh instead of reusing a cached encoding.
        if (ok)
            length = i2d_re_X509_REQ_tbs(request.get(), &der);
        if (!ok || length <= 0)
        {
            OPENSSL_free(der);
            problem = "OpenSSL could not build the request";
            return false;
        }
        tbs = BufferBytes(der, length);
        return true;
    }

    // Only certificates carry a serial number, so a request ignores this argument.
    if (serial.empty())
    {
        problem = "The certificate needs a serial number";
        return false;
    }
    certificate.reset(X509_new());
    // The bytes are read as an unsigned big-endian number: 01 00 is 256, and a high first bit does
    // not make it negative.
    BignumPtr number(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
    std::unique_ptr<ASN1_INTEGER, IntegerDeleter> serialNumber(number ? BN_to_ASN1_INTEGER(number.get(), nullptr)
                                                                      : nullptr);
    X509* x = certificate.get();
    // Version 2 stands for version 3, which extensions require. The subject is also the issuer,
    // and the validity runs from now until the chosen number of days later.
    bool ok = x && serialNumber && X509_set_version(x, 2) == 1 && X509_set_serialNumber(x, serialNumber.get()) == 1 &&
              X509_set_subject_name(x, subject.get()) == 1 && X509_set_issuer_name(x, subject.get()) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(x), 0) != nullptr &&
              X509_time_adj_ex(X509_getm_notAfter(x), static_cast<int>(choices.days), 0, nullptr) != nullptr &&
              X509_set_pubkey(x, publicKey) == 1;
    // X509_add_ext stores a copy, so the stack still owns and frees its extensions.
    for (int i = 0; ok && i < sk_X509_EXTENSION_num(extensions.get()); ++i)
        ok = X509_add_ext(x, sk_X509_EXTENSION_value(extensions.get(), i), -1) == 1;
    if (ok)
    {
        // The key identifier, the same as subject and authority.
        X509V3_CTX context;
        X509V3_set_ctx(&context, x, x, nullptr, nullptr, 0);
        // This hashes the certificate's public key, so it has to come after X509_set_pubkey.
        X509_EXTENSION* identifier =
            X509V3_EXT_conf_nid(nullptr, &context, NID_subject_key_identifier, const_cast<char*>("hash"));
        ok = identifier && X509_add_ext(x, identifier, -1) == 1;
        X509_EXTENSION_free(identifier);
        // The authority identifier is copied from the issuer's subject identifier. The issuer is
        // this same certificate, so the subject identifier must already have been added.
        X509_EXTENSION* authority =
            ok ? X509V3_EXT_conf_nid(nullptr, &context, NID_authority_key_identifier, const_cast<char*>("keyid:always"))
               : nullptr;
        ok = ok && authority && X509_add_ext(x, authority, -1) == 1;
        X509_EXTENSION_free(authority);
    }
    if (ok)
    {
        // The signature algorithm is written twice: inside the signed part and
        // beside the signature. OpenSSL offers no setter for certificates; the
        // getters give the structure's own fields.
        const ASN1_BIT_STRING* signature = nullptr;
        const X509_ALGOR* outer = nullptr;
        X509_get0_signature(&signature, &outer, x);
        // Both copies must match, or X509_verify fails in Finish. The inner one is part of the
        // signed bytes and so has to be in place before they are encoded below.
        ok = X509_ALGOR_copy(const_cast<X509_ALGOR*>(X509_get0_tbs_sigalg(x)), signatureAlgorithm.get()) == 1 &&
             X509_ALGOR_copy(const_cast<X509_ALGOR*>(outer), signatureAlgorithm.get()) == 1;
    }
    if (ok)
        length = i2d_re_X509_tbs(x, &der);
    if (!ok || length <= 0)
    {
        OPENSSL_free(der);
        problem = "OpenSSL could not build the certificate";
        return false;
    }
    tbs = BufferBytes(der, length);
    return true;
}

// Inserts the module's signature into the object Prepare built, verifies it and encodes the whole
// into der. Failures return false with a message in problem.
bool SignedObjectBuilder::Finish(const std::vector<CK_BYTE>& signature, std::vector<CK_BYTE>& der,
                                 std::string& problem)
{
    const std::vector<CK_BYTE> value = ecdsa ? EcdsaSignatureDer(signature) : signature;
    // Catches both an empty signature from the module and an ECDSA signature that could not be
    // converted.
    if (value.empty())
    {
        problem = "The module's signature has no value";
        return false;
    }
    unsigned char* out = nullptr;
    int length = 0;
    if (selfSigned)
    {
        const ASN1_BIT_STRING* bits = nullptr;
        const X509_ALGOR* algorithm = nullptr;
        // The getter returns the certificate's own field, which is written in place and must not
        // be freed.
        X509_get0_signature(&bits, &algorithm, certificate.get());
        ASN1_BIT_STRING* writable = const_cast<ASN1_BIT_STRING*>(bits);
        if (ASN1_BIT_STRING_set(writable, const_cast<CK_BYTE*>(value.data()), static_cast<int>(value.size())) != 1)
        {
            problem = "OpenSSL could not hold the signature";
            return false;
        }
        NoUnusedBits(writable);
        // Verifying before encoding keeps a signature made with another key, hash or padding from
        // reaching the caller as a finished certificate.
        if (X509_verify(certificate.get(), key) != 1)
        {
            problem = "The module's signature does not verify with the key's public half";
            return false;
        }
        length = i2d_X509(certificate.get(), &out);
    }
    else
    {
        ASN1_BIT_STRING* bits = ASN1_BIT_STRING_new();
        if (!bits || ASN1_BIT_STRING_set(bits, const_cast<CK_BYTE*>(value.data()), static_cast<int>(value.size())) != 1)
        {
            ASN1_BIT_STRING_free(bits);
            problem = "OpenSSL could not hold the signature";
            return false;
        }
        NoUnusedBits(bits);
        // The request owns bits from here on, so the later returns do not free it.
        X509_REQ_set0_signature(request.get(), bits);
        if (X509_REQ_verify(request.get(), key) != 1)
        {
            problem = "The module's signature does not verify with the key's public half";
            return false;
        }
        length = i2d_X509_REQ(request.get(), &out);
    }
    // A failed encoding has a length of zero or less, which becomes an empty vector and is
    // reported next.
    der = BufferBytes(out, length);
    if (der.empty())
    {
        problem = "OpenSSL could not encode the result";
        return false;
    }
    return true;
}

std::vector<CK_BYTE> SignedObjectFileBytes(const std::vector<CK_BYTE>& der, bool isCertificate, ExportFormat format)
{
    if (format == ExportFormat::Der)
        return der;
    BioPtr bio(BIO_new(BIO_s_mem()));
    // The label has to match the content, since PEM readers use it to tell a certificate from a
    // request.
    if (!bio || PEM_write_bio(bio.get(), isCertificate ? PEM_STRING_X509 : PEM_STRING_X509_REQ, "", der.data(),
                              static_cast<long>(der.size())) <= 0)
        return {};
    char* data = nullptr;
    // The pointer refers to memory inside bio, so the bytes are copied before bio is released.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return length > 0 ? std::vector<CK_BYTE>(data, data + length) : std::vector<CK_BYTE>();
}

bool CertificateMatchesKey(const X509* certificate, EVP_PKEY* key)
{
    const EVP_PKEY* own = certificate ? X509_get0_pubkey(certificate) : nullptr;
    // Only 1 means equal; EVP_PKEY_eq returns negative values for keys of different types, which
    // would count as true without the comparison. A null certificate or key gives false.
    return own && key && EVP_PKEY_eq(own, key) == 1;
}
