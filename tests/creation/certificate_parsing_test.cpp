// Certificate files of every accepted kind read into the value the import
// stores, and the certificate's parts encoded; no display or module needed.
#include "ImportFiles.h"
#include "TemplateText.h"

#include "creation/CertificateParsing.h"

#include <gtest/gtest.h>

namespace {

using importfiles::Bytes;

// Parses a set of test certificate files and compares every result with known bytes. The table of
// file kinds drives one parameterised test, which reads each file in DER and in text mode, then
// through the import's value function, with user.der as the reference encoding. The remaining
// tests cover input that is too short, the encoded issuer, subject and serial number, and the
// digest. Byte strings are compared as hexadecimal text, so a mismatch prints readably.
enum class Stored
{
    CertificateDer,  // the certificate's DER encoding
    FileAsIs,        // the file's own bytes
};

struct FileKind
{
    const char* name;
    bool derParses;
    bool textParses;
    Stored stored;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FileKind. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const FileKind& c, std::ostream* out)
{
    *out << c.name;
}


// No row parses in both modes. Rows marked CertificateDer must all give the bytes of user.der, so
// a new row of that kind has to hold the same certificate.
const FileKind kFileKinds[] = {
    {"user.der", true, false, Stored::CertificateDer},
    {"trailing.der", true, false, Stored::CertificateDer},
    {"user.pem", false, true, Stored::CertificateDer},
    {"user.pemcrlf", false, true, Stored::CertificateDer},
    {"user.b64one", false, true, Stored::CertificateDer},
    {"user.b64wrap", false, true, Stored::CertificateDer},
    {"user.b64crlf", false, true, Stored::CertificateDer},
    {"junk.bin", false, false, Stored::FileAsIs},
};

class CertificateFileKinds : public ::testing::TestWithParam<FileKind>
{
};

} // namespace

TEST_P(CertificateFileKinds, ParseInBothModesAndStoreTheCertificatesOwnDer)
{
    const FileKind& kind = GetParam();
    const std::vector<unsigned char> file = Bytes(kind.name);
    const std::vector<unsigned char> der = Bytes("user.der");
    // An unread file would let the junk.bin row pass by comparing empty with empty.
    ASSERT_FALSE(file.empty());

    size_t consumed = 0;
    X509Ptr asDer = ParseCertificate(file.data(), file.size(), CertificateFormat::Der, &consumed);
    EXPECT_EQ(asDer != nullptr, kind.derParses);
    if (asDer)
    {
        // The count is compared with user.der and not with this file, so for trailing.der it must
        // end where the certificate ends.
        EXPECT_EQ(consumed, der.size());
    }
    EXPECT_EQ(ParseCertificate(file.data(), file.size(), CertificateFormat::Text) != nullptr, kind.textParses);

    const CertificateFileValue value = CertificateValueFromFile(file.data(), file.size());
    if (kind.stored == Stored::CertificateDer)
    {
        EXPECT_EQ(Hex(value.value), Hex(der));
        // Fatal, because the pointer is handed to the encoder next.
        ASSERT_NE(value.certificate, nullptr);
        std::vector<CK_BYTE> encoded;
        ASSERT_TRUE(EncodeCertificate(value.certificate.get(), encoded));
        EXPECT_EQ(Hex(encoded), Hex(der));
    }
    else
    {
        EXPECT_EQ(Hex(value.value), Hex(file));
        EXPECT_EQ(value.certificate, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CertificateFileKinds, ::testing::ValuesIn(kFileKinds),
                         [](const ::testing::TestParamInfo<FileKind>& info) {
                             // GoogleTest does not accept a dot in a test name, so "user.der"
                             // becomes "user_der". The results must stay distinct, or registration
                             // fails.
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(CertificateParsing, EmptyAndTruncatedInputHoldNoCertificate)
{
    const std::vector<unsigned char> der = Bytes("user.der");
    for (CertificateFormat format : {CertificateFormat::Der, CertificateFormat::Text})
    {
        EXPECT_EQ(ParseCertificate(der.data(), 0, format), nullptr);
        EXPECT_EQ(ParseCertificate(der.data(), der.size() - 1, format), nullptr);
    }
    // Ten bytes hold no complete certificate, so the value falls back to the bytes as given: size
    // 10 and a null certificate.
    const CertificateFileValue cut = CertificateValueFromFile(der.data(), 10);
    EXPECT_EQ(cut.certificate, nullptr);
    EXPECT_EQ(cut.value.size(), 10u);
}

TEST(CertificateParsing, IssuerSubjectAndSerialAsOpenSslEncodesThem)
{
    const std::vector<unsigned char> der = Bytes("user.der");
    X509Ptr certificate = ParseCertificate(der.data(), der.size(), CertificateFormat::Der);
    ASSERT_NE(certificate, nullptr);

    std::vector<CK_BYTE> issuer, subject, serial;
    EXPECT_EQ(EncodeIssuer(certificate.get(), issuer), PartEncoding::Encoded);
    // The outer length 0x27 is 39: 2 + 13 bytes for the CN set and 2 + 22 for the O set.
    EXPECT_EQ(EncodeSubject(certificate.get(), subject), PartEncoding::Encoded);
    // Length 9 is the eight serial bytes plus the leading zero.
    EXPECT_EQ(EncodeSerialNumber(certificate.get(), serial), PartEncoding::Encoded);

    // SEQUENCE { SET { CN "User" }, SET { O "Keystead Test" } }, UTF8String values.
    EXPECT_EQ(Hex(subject), "3027310D300B06035504030C04" + Hex(std::string("User")) + "31163014060355040A0C0D" +
                                Hex(std::string("Keystead Test")));
    // SEQUENCE { SET { CN "Keystead Test CA" } }
    EXPECT_EQ(Hex(issuer), "301B3119301706035504030C10" + Hex(std::string("Keystead Test CA")));
    // INTEGER with the leading zero that keeps 0x8F... positive.
    EXPECT_EQ(Hex(serial), "0209008FEDCBA987654321");

    // The CA's own subject is the user certificate's issuer.
    const std::vector<unsigned char> ca = importfiles::CertificateDer("ca.pem");
    X509Ptr authority = ParseCertificate(ca.data(), ca.size(), CertificateFormat::Der);
    std::vector<CK_BYTE> caSubject;
    ASSERT_EQ(EncodeSubject(authority.get(), caSubject), PartEncoding::Encoded);
    EXPECT_EQ(Hex(caSubject), Hex(issuer));
}

TEST(CertificateParsing, Sha1OfKnownInput)
{
    const std::string abc = "abc";
    EXPECT_EQ(Hex(Sha1(reinterpret_cast<const CK_BYTE*>(abc.data()), abc.size())),
              "A9993E364706816ABA3E25717850C26C9CD0D89D");
}
