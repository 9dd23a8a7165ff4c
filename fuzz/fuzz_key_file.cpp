// Private key files with an optional certificate, as the key-file import of the
// PKCS#12 page reads them. The input is a password (its length in the first
// byte), the key file's length in two bytes (big-endian), the key file and
// the certificate file after it (none when nothing is left). A refused file leaves nothing
// behind; an accepted one holds a complete RSA or EC key with its CKA_ID, and a
// certificate only when one was given, that re-parses to its own parts.
#include "FuzzSupport.h"

#include "creation/CertificateParsing.h"
#include "creation/CryptoProviders.h"
#include "creation/KeyFileParsing.h"

#include <string>

namespace
{
bool Empty(const SecureBytes& bytes) { return bytes.empty() && bytes.data() == nullptr; }

bool NothingRead(const Pkcs12Contents& c)
{
    return c.certificate.der.empty() && c.certificate.subject.empty() && c.id.empty() &&
           c.kind == Pkcs12KeyKind::Rsa && Empty(c.rsa.modulus) && Empty(c.rsa.privateExponent) &&
           Empty(c.rsa.prime1) && c.ec.params.empty() && c.ec.point.empty() && Empty(c.ec.value);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FUZZ_CHECK(LoadCryptoProviders());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const std::string password = in.Password();
    const size_t keyLength = size_t(in.Number(2));
    const std::vector<CK_BYTE> rest = in.Rest();
    const bool withCertificate = keyLength < rest.size();
    const size_t keySize = withCertificate ? keyLength : rest.size();
    // Each file exactly on the heap, so that a read past it is caught.
    const std::vector<CK_BYTE> key(rest.begin(), rest.begin() + keySize);
    const std::vector<CK_BYTE> certificate(rest.begin() + keySize, rest.end());

    Pkcs12Contents contents;
    contents.id = {1, 2, 3};
    contents.certificate.der = {0x30};
    contents.rsa.modulus = SecureBytes(4);
    contents.kind = Pkcs12KeyKind::Ec;
    const KeyFileStatus status =
        ParseKeyFile(key.data(), key.size(), password.empty() ? nullptr : password.c_str(),
                     withCertificate ? certificate.data() : nullptr, certificate.size(), contents);
    if (status != KeyFileStatus::Ok)
    {
        FUZZ_CHECK(NothingRead(contents));
        FUZZ_CHECK(!(status == KeyFileStatus::BadPassword && password.empty()));
        FUZZ_CHECK(!(status == KeyFileStatus::PasswordNeeded && !password.empty()));
        return 0;
    }
    FUZZ_CHECK(IsKeyFile(key.data(), key.size()));
    FUZZ_CHECK(contents.id.size() == 20);
    if (contents.kind == Pkcs12KeyKind::Rsa)
        FUZZ_CHECK(!contents.rsa.modulus.empty() && !contents.rsa.coefficient.empty() && contents.ec.params.empty());
    else
        FUZZ_CHECK(!contents.ec.params.empty() && !contents.ec.point.empty() && !contents.ec.value.empty());
    if (!withCertificate)
    {
        FUZZ_CHECK(contents.certificate.der.empty());
        return 0;
    }
    size_t consumed = 0;
    X509Ptr parsed = ParseCertificate(contents.certificate.der.data(), contents.certificate.der.size(),
                                      CertificateFormat::Der, &consumed);
    FUZZ_CHECK(parsed != nullptr && consumed == contents.certificate.der.size());
    std::vector<CK_BYTE> subject;
    FUZZ_CHECK(EncodeSubject(parsed.get(), subject) != PartEncoding::Failed && subject == contents.certificate.subject);
    return 0;
}
