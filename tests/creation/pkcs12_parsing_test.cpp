// PKCS#12 files read into the components the import sends, the EC point
// encoding and the legacy provider; no display or module needed.
#include "ImportFiles.h"
#include "TemplateText.h"

#include "core/SoftHsmEnv.h"
#include "creation/CertificateParsing.h"
#include "creation/CryptoProviders.h"
#include "creation/Pkcs12Parsing.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/provider.h>

namespace {

using importfiles::Bytes;
using importfiles::Path;

// The status is the return value and the components come back through "contents", so a test can
// also check what a refused file left there.
Pkcs12Status Parse(const std::string& file, const char* password, Pkcs12Contents& contents)
{
    const std::vector<unsigned char> bytes = Bytes(file);
    return ParsePkcs12(bytes.data(), bytes.size(), password, contents);
}

std::string Upper(std::string text)
{
    // The cast to unsigned char is needed because toupper has undefined behaviour for a negative
    // char.
    for (char& c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// The hexadecimal after "prefix" in the output of an openssl command, blanks and colons removed.
std::string OpenSslHex(const std::string& command, const std::string& prefix, const std::string& end = "")
{
    std::string output;
    // EXPECT rather than ASSERT, since an ASSERT cannot stand in a function that returns a value.
    // After a failed command the search goes on in whatever output there is.
    EXPECT_EQ(RunCommand("openssl " + command, &output), 0) << output;
    size_t start = output.find(prefix);
    if (start == std::string::npos)
        return "";
    start += prefix.size();
    // Without an end marker the value stops at the end of its line. When the marker is not found,
    // stop is npos and the loop runs to the end of the output instead.
    const size_t stop = end.empty() ? output.find('\n', start) : output.find(end, start);
    std::string hex;
    // Hex letters count wherever they stand, so the end marker has to come before the next word:
    // reading on into "prime2" would add an "e" and a "2".
    for (size_t i = start; i < stop && i < output.size(); ++i)
        if (isxdigit(static_cast<unsigned char>(output[i])))
            hex += output[i];
    return Upper(hex);
}

std::string Sha1Hex(const std::string& hex)
{
    std::vector<CK_BYTE> bytes;
    // Two digits make one byte, so "010001" gives 01, 00, 01. The bound i + 1 drops an odd last
    // digit.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<CK_BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return Hex(Sha1(bytes.data(), bytes.size()));
}

struct FileCase
{
    const char* file;
    const char* password;
    Pkcs12Status status;
};

// GoogleTest finds this by argument-dependent lookup and prints the file name instead of the raw
// bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* out)
{
    *out << c.file;
}


// The empty password is wrong for user.p12 but right for emptypw.p12, so the parser has to try it
// and not refuse it outright.
const FileCase kFileCases[] = {
    {"user.p12", "secret", Pkcs12Status::Ok},
    {"user.p12", "wrong", Pkcs12Status::BadPassword},
    {"user.p12", "", Pkcs12Status::BadPassword},
    {"emptypw.p12", "", Pkcs12Status::Ok},
    {"chain.p12", "secret", Pkcs12Status::Ok},
    {"ec.p12", "secret", Pkcs12Status::Ok},
    {"ec521.p12", "secret", Pkcs12Status::Ok},
    {"ed.p12", "secret", Pkcs12Status::UnknownKeyType},
    {"nocrt.p12", "secret", Pkcs12Status::UnknownKeyType},
    // Keys whose parts disagree: swapped CRT exponents, an EC private value
    // that does not give the public point.
    {"badcrt.p12", "secret", Pkcs12Status::UnknownKeyType},
    {"ecmismatch.p12", "secret", Pkcs12Status::UnknownKeyType},
    {"nocert.p12", "secret", Pkcs12Status::NoCertificate},
    // Without a key the user certificate counts as a CA certificate: no user certificate.
    {"nokey.p12", "secret", Pkcs12Status::NoCertificate},
    {"junk.bin", "secret", Pkcs12Status::InvalidFormat},
    {"user.der", "secret", Pkcs12Status::InvalidFormat},
    {"empty.crt", "secret", Pkcs12Status::InvalidFormat},
};

class Pkcs12Files : public ::testing::TestWithParam<FileCase>
{
};

} // namespace

TEST_P(Pkcs12Files, StatusOfEachFile)
{
    const FileCase& c = GetParam();
    Pkcs12Contents contents;
    // The expected status, not the returned one, picks the branch below, so a wrong status also
    // shows up in the checks on the contents.
    EXPECT_EQ(Parse(c.file, c.password, contents), c.status);
    if (c.status == Pkcs12Status::Ok)
    {
        EXPECT_EQ(contents.id.size(), 20u);
        EXPECT_FALSE(contents.certificate.der.empty());
        EXPECT_FALSE(contents.certificate.subject.empty());
    }
    else
    {
        // Nothing of a refused file stays behind.
        EXPECT_TRUE(contents.id.empty());
        // The contents started empty, so a value here means the parser filled fields before it
        // refused the file.
        EXPECT_TRUE(contents.rsa.modulus.empty());
        EXPECT_TRUE(contents.rsa.prime1.empty());
        EXPECT_TRUE(contents.ec.value.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Pkcs12Files, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                             // GoogleTest wants unique names of letters, digits and underscores.
                             // The password keeps the three user.p12 rows apart: "user.p12" with
                             // "secret" becomes user_p12_secret, and an empty password gives
                             // user_p12_nopassword.
                             std::string name = std::string(info.param.file) + "_" +
                                                (*info.param.password ? info.param.password : "nopassword");
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(Pkcs12Parsing, RsaComponentsAndTheModulusDigestAsIdentifier)
{
    Pkcs12Contents contents;
    ASSERT_EQ(Parse("user.p12", "secret", contents), Pkcs12Status::Ok);
    ASSERT_EQ(contents.kind, Pkcs12KeyKind::Rsa);
    const std::string key = Path("user.key");

    const std::string modulus = OpenSslHex("rsa -noout -modulus -in " + key, "Modulus=");
    EXPECT_EQ(Hex(contents.rsa.modulus), modulus);
    EXPECT_EQ(contents.rsa.modulus.size(), 256u);
    EXPECT_EQ(Hex(contents.rsa.publicExponent), "010001");
    // The digest covers the 256 modulus bytes with no zero byte in front. IdentifierFromModulus,
    // used for generated pairs, is expected to put one before a high first byte, so the two
    // identifiers differ for such a modulus.
    EXPECT_EQ(Hex(contents.id), Sha1Hex(modulus));

    // The minimal forms: no leading zero byte, which openssl's text shows.
    auto component = [&](const char* name, const char* next) {
        std::string hex = OpenSslHex("rsa -noout -text -in " + key, std::string(name) + ":", next);
        // The size check leaves at least one byte, so a value of zero would stay "00" and not
        // become an empty string.
        while (hex.size() > 2 && hex.compare(0, 2, "00") == 0)
            hex.erase(0, 2);
        return hex;
    };
    EXPECT_EQ(Hex(contents.rsa.privateExponent), component("privateExponent", "prime1"));
    EXPECT_EQ(Hex(contents.rsa.prime1), component("prime1", "prime2"));
    EXPECT_EQ(Hex(contents.rsa.prime2), component("prime2", "exponent1"));
    EXPECT_EQ(Hex(contents.rsa.exponent1), component("exponent1", "exponent2"));
    EXPECT_EQ(Hex(contents.rsa.exponent2), component("exponent2", "coefficient"));
    // The coefficient is the last component, so no label follows it. If there is no blank line
    // either, OpenSslHex reads to the end of the output.
    EXPECT_EQ(Hex(contents.rsa.coefficient), component("coefficient", "\n\n"));

    // The certificate and its parts are the user's.
    EXPECT_EQ(Hex(contents.certificate.der), Hex(Bytes("user.der")));
    // The serial is kept as a whole DER INTEGER: tag 02, length 09, then a 00 because the first
    // value byte, 8F, has its top bit set.
    EXPECT_EQ(Hex(contents.certificate.serial), "0209008FEDCBA987654321");
    // The issuer is the encoded Name, not its text. The last byte of the prefix, 0x10, is the
    // length of the 16-character common name that follows.
    EXPECT_EQ(Hex(contents.certificate.issuer), "301B3119301706035504030C10" + Hex(std::string("Keystead Test CA")));
}

// Both files hold the same user certificate and key, so a parser that picked the authority's
// certificate from the chain would differ here.
TEST(Pkcs12Parsing, ChainFileGivesTheUserCertificateNotTheAuthority)
{
    Pkcs12Contents plain, chain;
    ASSERT_EQ(Parse("user.p12", "secret", plain), Pkcs12Status::Ok);
    ASSERT_EQ(Parse("chain.p12", "secret", chain), Pkcs12Status::Ok);
    EXPECT_EQ(Hex(chain.certificate.der), Hex(plain.certificate.der));
    EXPECT_EQ(Hex(chain.certificate.subject), Hex(plain.certificate.subject));
    EXPECT_EQ(Hex(chain.id), Hex(plain.id));
}

TEST(Pkcs12Parsing, EcKeysOnP256AndP521)
{
    struct Curve
    {
        const char* file;
        const char* key;
        const char* params;
        // In bytes, rounded up: 521 bits need 66.
        size_t fieldSize;
        const char* pointHeader;   // tag and length of the OCTET STRING
    };
    // The header length covers 04 and two coordinates: 1 + 2 * 32 = 65 = 0x41 for P-256. For P-521
    // it is 1 + 2 * 66 = 133 = 0x85, too long for the one-byte form, so 81 comes first.
    const Curve curves[] = {
        {"ec.p12", "ec.key", "06082A8648CE3D030107", 32, "0441"},
        {"ec521.p12", "ec521.key", "06052B81040023", 66, "048185"},
    };
    for (const Curve& curve : curves)
    {
        SCOPED_TRACE(curve.file);
        Pkcs12Contents contents;
        ASSERT_EQ(Parse(curve.file, "secret", contents), Pkcs12Status::Ok);
        ASSERT_EQ(contents.kind, Pkcs12KeyKind::Ec);
        EXPECT_EQ(Hex(contents.ec.params), curve.params);

        const std::string text = "ec -noout -text -conv_form uncompressed -in " + Path(curve.key);
        const std::string point = OpenSslHex(text, "pub:", "ASN1 OID");
        // Counted in hex digits, 130 for P-256. A mismatch means the text was cut wrongly, and the
        // comparisons below would say nothing about the parser.
        ASSERT_EQ(point.size(), 2 * (1 + 2 * curve.fieldSize));
        EXPECT_EQ(Hex(contents.ec.point), curve.pointHeader + point);
        // The identifier is the digest of the bare point, without the OCTET STRING header that
        // contents.ec.point carries.
        EXPECT_EQ(Hex(contents.id), Sha1Hex(point));

        // The private scalar, padded to the field size.
        std::string scalar = OpenSslHex(text, "priv:", "pub:");
        // Removes just the zero bytes beyond the field size; a shorter scalar is left as it is.
        while (scalar.size() > 2 * curve.fieldSize && scalar.compare(0, 2, "00") == 0)
            scalar.erase(0, 2);
        // The subtractions below are unsigned, so the value must be known to have the full field
        // size before the scalar's length is taken from it.
        ASSERT_EQ(contents.ec.value.size(), curve.fieldSize);
        std::string padded = Hex(contents.ec.value);
        EXPECT_EQ(padded.substr(padded.size() - scalar.size()), scalar);
        EXPECT_EQ(padded.substr(0, padded.size() - scalar.size()), std::string(padded.size() - scalar.size(), '0'));
    }
}

TEST(Pkcs12Parsing, EcPointOctetStringLengths)
{
    struct Case
    {
        size_t size;
        const char* header;
    };
    // The sizes lie around the changes of DER length form: 127 fits one byte, 128 needs 81 80, and
    // 300 needs two length bytes, 82 01 2C.
    for (const Case& c : {Case{65, "0441"}, Case{127, "047F"}, Case{128, "048180"}, Case{133, "048185"},
                          Case{300, "0482012C"}})
    {
        std::vector<CK_BYTE> point(c.size, 0xAB);
        point[0] = 0x04;
        const std::vector<CK_BYTE> der = EcPointOctetString(point.data(), point.size());
        EXPECT_EQ(Hex(der), c.header + Hex(point)) << c.size;
    }
}

// Files written with RC2 and 3DES need OpenSSL's legacy provider, which the
// program loads at start-up next to the default one.
TEST(Pkcs12Parsing, LegacyEncryptionNeedsTheLegacyProvider)
{
    Pkcs12Contents contents;
    // Providers are loaded for the whole process, so the refusal can be tested only while nothing
    // has loaded the legacy one yet. It has to come before LoadCryptoProviders.
    if (!OSSL_PROVIDER_available(nullptr, "legacy"))
    {
        // The password is right, but a file that cannot be decrypted gets the same status as a
        // wrong one.
        EXPECT_EQ(Parse("legacy.p12", "secret", contents), Pkcs12Status::BadPassword);
    }
    ASSERT_TRUE(LoadCryptoProviders());
    EXPECT_TRUE(OSSL_PROVIDER_available(nullptr, "legacy"));
    // Loading a provider explicitly stops OpenSSL from loading the default one by itself, so both
    // have to be there.
    EXPECT_TRUE(OSSL_PROVIDER_available(nullptr, "default"));
    ASSERT_EQ(Parse("legacy.p12", "secret", contents), Pkcs12Status::Ok);
    Pkcs12Contents modern;
    ASSERT_EQ(Parse("user.p12", "secret", modern), Pkcs12Status::Ok);
    EXPECT_EQ(Hex(contents.id), Hex(modern.id));
    EXPECT_EQ(Hex(contents.rsa.prime1), Hex(modern.rsa.prime1));
}
