// Certificate files in every form the Certificate page accepts. The bytes are
// read once as a file of their own, and once as the DER content of a file
// written in a text form that the first byte picks (PEM with LF or CRLF,
// Base64 on one line, wrapped with LF or CRLF) and as a typed hexadecimal value. An accepted
// certificate's stored value re-parses to the same certificate, issuer, subject
// and serial number and is no longer than the bytes it was decoded from; every
// text form of the same bytes gives the same answer; a rejected parse leaves
// no partial result.
#include "FuzzSupport.h"

#include "creation/CertificateParsing.h"
#include "creation/FieldText.h"

#include <openssl/evp.h>

#include <string>

namespace
{
struct Parts
{
    std::vector<CK_BYTE> der, issuer, subject, serial;
    PartEncoding issuerStatus, subjectStatus, serialStatus;
};

Parts Read(const X509* certificate)
{
    Parts parts;
    FUZZ_CHECK(EncodeCertificate(certificate, parts.der) && !parts.der.empty());
    parts.issuerStatus = EncodeIssuer(certificate, parts.issuer);
    parts.subjectStatus = EncodeSubject(certificate, parts.subject);
    parts.serialStatus = EncodeSerialNumber(certificate, parts.serial);
    // A part that is not encoded leaves no bytes behind.
    FUZZ_CHECK(parts.issuerStatus == PartEncoding::Encoded || parts.issuer.empty());
    FUZZ_CHECK(parts.subjectStatus == PartEncoding::Encoded || parts.subject.empty());
    FUZZ_CHECK(parts.serialStatus == PartEncoding::Encoded || parts.serial.empty());
    if (parts.serialStatus == PartEncoding::Encoded)
        FUZZ_CHECK(parts.serial.size() >= 3 && parts.serial[0] == 0x02);
    return parts;
}

bool operator==(const Parts& a, const Parts& b)
{
    return a.der == b.der && a.issuer == b.issuer && a.subject == b.subject && a.serial == b.serial &&
           a.issuerStatus == b.issuerStatus && a.subjectStatus == b.subjectStatus && a.serialStatus == b.serialStatus;
}

// The stored value of an accepted certificate, read back as the module would
// be given it: one DER certificate, all of the value, the same parts.
void CheckStoredValue(const std::vector<CK_BYTE>& value, const X509* certificate)
{
    FUZZ_CHECK(!value.empty());
    size_t consumed = 0;
    X509Ptr again = ParseCertificate(value.data(), value.size(), CertificateFormat::Der, &consumed);
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(consumed == value.size());
    FUZZ_CHECK(Read(again.get()) == Read(certificate));
}

// A file's value: its certificate's own bytes, or the file unchanged.
CertificateFileValue CheckFile(const std::vector<CK_BYTE>& file, size_t decodedSize)
{
    CertificateFileValue result = CertificateValueFromFile(file.data(), file.size());
    if (!result.certificate)
    {
        FUZZ_CHECK(result.value == file);
        return result;
    }
    FUZZ_CHECK(result.value.size() <= decodedSize);
    CheckStoredValue(result.value, result.certificate.get());
    return result;
}

std::string Base64(const std::vector<CK_BYTE>& bytes)
{
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), bytes.data(), int(bytes.size()));
    text.resize(size_t(n));
    return text;
}

std::string Wrapped(const std::string& text, const char* lineEnd)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i += 64)
        out += text.substr(i, 64) + lineEnd;
    return out;
}

std::vector<CK_BYTE> Bytes(const std::string& text)
{
    return std::vector<CK_BYTE>(text.begin(), text.end());
}

// A hexadecimal text of the bytes with blanks, tabs and line breaks between
// digits, as a user may type or paste it; `style` picks where they go.
wxString HexText(const std::vector<CK_BYTE>& bytes, uint8_t style)
{
    static const char* const separators[] = {"", " ", "\t", "\n", "\r\n", "  "};
    const char* digits = (style & 0x80) ? "0123456789ABCDEF" : "0123456789abcdef";
    wxString text;
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        text += wxUniChar(digits[bytes[i] >> 4]);
        if ((style & 0x40) && i % 3 == 1)
            text += ' ';   // inside a byte
        text += wxUniChar(digits[bytes[i] & 15]);
        text += separators[(style + i) % 6];
    }
    return text;
}

int Digit(wxUniChar c)
{
    const uint32_t v = c.GetValue();
    if (v >= '0' && v <= '9')
        return int(v - '0');
    if (v >= 'a' && v <= 'f')
        return int(v - 'a' + 10);
    if (v >= 'A' && v <= 'F')
        return int(v - 'A' + 10);
    return -1;
}

// Any typed text: blanks, tabs and line breaks ignored, then an odd count of
// the rest is reported before a character that is not a digit; only a clean
// text gives bytes.
void CheckTypedText(const wxString& text)
{
    std::vector<wxUniChar> kept;
    for (wxUniChar c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            kept.push_back(c);
    HexFieldResult expected = HexFieldResult::Ok;
    std::vector<CK_BYTE> value;
    if (kept.size() % 2 != 0)
        expected = HexFieldResult::Odd;
    else
        for (size_t i = 0; i < kept.size() && expected == HexFieldResult::Ok; i += 2)
        {
            const int high = Digit(kept[i]), low = Digit(kept[i + 1]);
            if (high < 0 || low < 0)
                expected = HexFieldResult::BadDigit;
            else
                value.push_back(CK_BYTE(high << 4 | low));
        }
    std::vector<CK_BYTE> bytes = {0xAA};
    FUZZ_CHECK(ParseHexField(text, kHexBlanksAndBreaks, bytes) == expected);
    FUZZ_CHECK(expected == HexFieldResult::Ok ? bytes == value : bytes.empty());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const uint8_t style = in.Byte();
    const std::vector<CK_BYTE> bytes = in.Rest();

    // The bytes as a file of their own (DER, PEM or Base64 text, or neither).
    CheckFile(bytes, bytes.size());

    // The bytes as DER: the certificate's own encoding, nothing after it.
    size_t consumed = 12345;
    X509Ptr der = ParseCertificate(bytes.data(), bytes.size(), CertificateFormat::Der, &consumed);
    std::vector<CK_BYTE> canonical;
    if (der)
    {
        FUZZ_CHECK(consumed > 0 && consumed <= bytes.size());
        const CertificateFileValue file = CertificateValueFromFile(bytes.data(), bytes.size());
        FUZZ_CHECK(file.certificate != nullptr);
        FUZZ_CHECK(file.value == std::vector<CK_BYTE>(bytes.begin(), bytes.begin() + consumed));
        FUZZ_CHECK(EncodeCertificate(der.get(), canonical));
        FUZZ_CHECK(canonical.size() <= consumed);
    }
    else
    {
        FUZZ_CHECK(consumed == 12345);
    }

    // The same bytes written in one of the text forms (the first byte picks
    // it): accepted exactly when the DER is, and then stored as the
    // certificate's DER encoding.
    if (!bytes.empty())
    {
        const std::string base64 = Base64(bytes);
        std::string form;
        switch (style % 5)
        {
        case 0: form = "-----BEGIN CERTIFICATE-----\n" + Wrapped(base64, "\n") + "-----END CERTIFICATE-----\n"; break;
        case 1: form = "-----BEGIN CERTIFICATE-----\r\n" + Wrapped(base64, "\r\n") + "-----END CERTIFICATE-----\r\n"; break;
        case 2: form = base64; break;
        case 3: form = Wrapped(base64, "\n"); break;
        default: form = Wrapped(base64, "\r\n"); break;
        }
        const std::vector<CK_BYTE> file = Bytes(form);
        X509Ptr text = ParseCertificate(file.data(), file.size(), CertificateFormat::Text);
        FUZZ_CHECK((text != nullptr) == (der != nullptr));
        const CertificateFileValue value = CheckFile(file, bytes.size());
        FUZZ_CHECK((value.certificate != nullptr) == (der != nullptr));
        if (der)
        {
            FUZZ_CHECK(value.value == canonical);
            FUZZ_CHECK(Read(value.certificate.get()) == Read(der.get()));
        }
    }

    // The bytes typed as hexadecimal: exactly these bytes are the value.
    std::vector<CK_BYTE> typed = {0xAA};
    FUZZ_CHECK(ParseHexField(HexText(bytes, style), kHexBlanksAndBreaks, typed) == HexFieldResult::Ok);
    FUZZ_CHECK(typed == bytes);
    FuzzInput textInput(bytes.data(), bytes.size());
    CheckTypedText(textInput.Text(4096));
    return 0;
}
