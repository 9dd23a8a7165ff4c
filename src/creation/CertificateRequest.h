// Certificate requests (PKCS#10) and self-signed X.509 v3 certificates for a
// key that stays on the token: OpenSSL builds the structure around the key's
// public half, the module signs its to-be-signed bytes, and the signature is
// put back into the structure. No control and no module call is involved
// here: the commands read the key and call C_Sign in between.
#pragma once

#include "creation/OpenSslHandles.h"
#include "objects/ObjectExport.h"

#include <p11-kit/pkcs11.h>

#include <string>
#include <vector>

enum class SignatureHash { Sha256, Sha384, Sha512 };
enum class RsaPadding { Pkcs1, Pss };
enum class KeyAlgorithm { Rsa, Ec, Ed25519, Other };

// Key usage bits of the extension (X509v3 bit names).
enum KeyUsageBit : unsigned
{
    UsageDigitalSignature = 0x80,
    UsageNonRepudiation = 0x40,
    UsageKeyEncipherment = 0x20,
    UsageDataEncipherment = 0x10,
    UsageKeyAgreement = 0x08,
    UsageCertificateSign = 0x04,
    UsageCrlSign = 0x02,
};

struct RequestChoices
{
    std::string subject;                 // one-line form "CN=Alice,O=Example,C=DE" (UTF-8)
    SignatureHash hash = SignatureHash::Sha256;
    RsaPadding padding = RsaPadding::Pkcs1;
    std::vector<std::string> dnsNames;
    std::vector<std::string> emails;
    unsigned keyUsage = 0;               // KeyUsageBit values; 0: no extension
    bool selfSigned = false;             // a certificate instead of a request
    long days = 365;                     // validity of the certificate from now
    ExportFormat format = ExportFormat::Pem;
    bool store = true;                   // certificate: also create it on the token
};

struct X509NameDeleter { void operator()(X509_NAME* p) const { X509_NAME_free(p); } };
using X509NamePtr = std::unique_ptr<X509_NAME, X509NameDeleter>;

// The name a one-line subject gives: comma-separated TYPE=value pairs (a comma
// inside a value is written "\,"), blanks around types and values ignored.
// Null with the reason in `problem` when the text is empty or malformed, a type
// is unknown or a value does not fit its type (a country is two letters).
X509NamePtr ParseSubjectLine(const std::string& text, std::string& problem);

// Splits a list typed in one field (commas, semicolons or blanks between the
// entries), dropping empty entries.
std::vector<std::string> SplitList(const std::string& text);

// False with the reason when a DNS name or an e-mail address of the choices
// cannot be one (DNS: letters, digits, '-', '.', '*'; e-mail: one '@' between
// printable ASCII text).
bool CheckAlternativeNames(const RequestChoices& choices, std::string& problem);

// The key algorithm of a PKCS#11 key type and its CKA_EC_PARAMS (Edwards keys
// on curves other than Ed25519 are Other).
KeyAlgorithm AlgorithmOfKey(CK_KEY_TYPE keyType, const std::vector<CK_BYTE>& ecParams);
const char* AlgorithmName(KeyAlgorithm algorithm);

// How the module signs: the mechanism, and whether the bytes given to it are
// the to-be-signed bytes, their hash, or a DigestInfo of their hash.
struct SignPlan
{
    enum Input { Message, Hash, DigestInfo };
    CK_MECHANISM_TYPE mechanism = CKM_RSA_PKCS;
    Input input = Message;
    bool pss = false;                    // parameters: CK_RSA_PKCS_PSS_PARAMS below
    CK_RSA_PKCS_PSS_PARAMS pssParams = {};
    bool ecdsa = false;                  // the module answers r||s
};

// The mechanism for the key's algorithm and the choices among the module's
// signing mechanisms: the one that hashes itself first, else the raw one with
// the hash made here. False when the module offers neither.
bool ChooseSignPlan(KeyAlgorithm algorithm, SignatureHash hash, RsaPadding padding,
                    const std::vector<CK_MECHANISM_TYPE>& signing, SignPlan& plan);
// The signing mechanisms one of which the key's algorithm needs, by name, for the
// message that says the module has none ("CKM_ECDSA or CKM_ECDSA_SHA256 ...").
std::string NeededMechanismsText(KeyAlgorithm algorithm);

// The bytes C_Sign receives for the to-be-signed bytes.
std::vector<CK_BYTE> SignInput(const SignPlan& plan, SignatureHash hash, const std::vector<CK_BYTE>& tbs);

// ECDSA-Sig-Value (DER SEQUENCE of r and s) of a signature r||s; empty when
// the length is odd or zero.
std::vector<CK_BYTE> EcdsaSignatureDer(const std::vector<CK_BYTE>& rs);

// The public key made from the token's attributes, or null with `problem`.
PkeyPtr PublicKeyFromParts(const PublicKeyParts& parts, std::string& problem);

// A request or certificate under construction: Prepare gives the bytes to sign,
// Finish puts the signature in and checks it with the public key.
class SignedObjectBuilder
{
public:
    SignedObjectBuilder();
    ~SignedObjectBuilder();
    SignedObjectBuilder(const SignedObjectBuilder&) = delete;
    SignedObjectBuilder& operator=(const SignedObjectBuilder&) = delete;

    // `serial` (certificate only) is the serial number's magnitude, big-endian.
    bool Prepare(EVP_PKEY* publicKey, const RequestChoices& choices, const std::vector<CK_BYTE>& serial,
                 std::vector<CK_BYTE>& tbs, std::string& problem);
    // `signature` as the module gave it (r||s for ECDSA). On success `der` is
    // the request's or certificate's encoding.
    bool Finish(const std::vector<CK_BYTE>& signature, std::vector<CK_BYTE>& der, std::string& problem);

    // The finished certificate (self-signed choice), else null.
    const X509* Certificate() const { return certificate.get(); }

private:
    bool selfSigned = false;
    bool ecdsa = false;
    EVP_PKEY* key = nullptr;             // not owned
    X509Ptr certificate;
    struct RequestDeleter { void operator()(X509_REQ* p) const { X509_REQ_free(p); } };
    std::unique_ptr<X509_REQ, RequestDeleter> request;
};

// The file's bytes for a finished request or certificate: the DER itself or a
// PEM block ("CERTIFICATE REQUEST" / "CERTIFICATE").
std::vector<CK_BYTE> SignedObjectFileBytes(const std::vector<CK_BYTE>& der, bool certificate, ExportFormat format);

// True when the certificate's public key is the key's (OpenSSL's comparison).
bool CertificateMatchesKey(const X509* certificate, EVP_PKEY* key);
