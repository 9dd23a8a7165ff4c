/*
 * Turns file or typed bytes into X509 objects and turns certificates and their parts back into
 * DER. ParseCertificate tries one family of formats and clears OpenSSL's error queue afterwards;
 * CertificateValueFromFile calls it for DER first and for text second. The encoders share one
 * template that copies OpenSSL's allocated output into a vector.
 */
#include "creation/CertificateParsing.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>

namespace {

// Copies an i2d_ result into a vector; false when the encoding failed or is empty.
template <typename T>
bool Encode(int (*encoder)(const T*, unsigned char**), const T* object, std::vector<CK_BYTE>& der)
{
    der.clear();
    // A null out makes the i2d_ function allocate the buffer itself; owned then holds it across
    // both returns.
    unsigned char* out = nullptr;
    const int length = encoder(object, &out);
    OpenSslBuffer owned(out);
    if (length < 1 || out == nullptr)
        return false;
    der.assign(out, out + length);
    return true;
}

// Base64 decoding through OpenSSL's filter, into a buffer sized from the input.
std::vector<CK_BYTE> DecodeBase64(const CK_BYTE* data, size_t size, bool oneLine)
{
    std::vector<CK_BYTE> decoded;
    // BIO_new_mem_buf takes an int length, so a larger size could not be passed on intact.
    if (size == 0 || size > static_cast<size_t>(INT_MAX))
        return decoded;
    BioPtr chain(BIO_new(BIO_f_base64()));
    BIO* source = BIO_new_mem_buf(data, static_cast<int>(size));
    if (!chain || !source)
    {
        // The source is not yet part of the chain here, so it has to be freed separately. BIO_free
        // accepts null.
        BIO_free(source);
        return decoded;
    }
    if (oneLine)
        BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
    BIO_push(chain.get(), source);   // the chain now owns the source

    // Four characters give three bytes, and the extra three cover a partial last group: 64
    // characters reserve 51 bytes for at most 48 decoded.
    decoded.resize(size / 4 * 3 + 3);
    size_t total = 0;
    while (total < decoded.size())
    {
        const size_t room = decoded.size() - total;
        const int got = BIO_read(chain.get(), decoded.data() + total,
                                 static_cast<int>(room > static_cast<size_t>(INT_MAX) ? INT_MAX : room));
        // End of data and a decoding error both end the loop; what was decoded so far is kept and
        // ParseDer judges it.
        if (got <= 0)
            break;
        total += static_cast<size_t>(got);
    }
    decoded.resize(total);
    return decoded;
}

X509Ptr ParseDer(const CK_BYTE* data, size_t size, size_t* consumed)
{
    if (size == 0 || size > static_cast<size_t>(LONG_MAX))
        return nullptr;
    // d2i_X509 advances p past the certificate, so the distance from data is its encoded length,
    // without trailing bytes. On failure consumed is left untouched.
    const unsigned char* p = data;
    X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(size)));
    if (certificate && consumed)
        *consumed = static_cast<size_t>(p - data);
    return certificate;
}

X509Ptr ParseText(const CK_BYTE* data, size_t size)
{
    if (size == 0 || size > static_cast<size_t>(INT_MAX))
        return nullptr;
    {
        BioPtr source(BIO_new_mem_buf(data, static_cast<int>(size)));
        if (source)
            if (X509Ptr certificate{PEM_read_bio_X509(source.get(), nullptr, nullptr, nullptr)})
                return certificate;
    }
    // OpenSSL's filter needs to be told whether line breaks are expected, so both ways are tried.
    // A failed decoding gives an empty vector, which ParseDer turns into null.
    for (bool oneLine : {true, false})
    {
        const std::vector<CK_BYTE> der = DecodeBase64(data, size, oneLine);
        if (X509Ptr certificate = ParseDer(der.data(), der.size(), nullptr))
            return certificate;
    }
    return nullptr;
}

} // namespace

X509Ptr ParseCertificate(const CK_BYTE* data, size_t size, CertificateFormat format, size_t* consumed)
{
    X509Ptr certificate = format == CertificateFormat::Der ? ParseDer(data, size, consumed) : ParseText(data, size);
    // Failed attempts leave records on the thread's error queue; none is reported.
    ERR_clear_error();
    return certificate;
}

CertificateFileValue CertificateValueFromFile(const CK_BYTE* data, size_t size)
{
    CertificateFileValue result;
    size_t consumed = 0;
    if ((result.certificate = ParseCertificate(data, size, CertificateFormat::Der, &consumed)))
    {
        // With an 880-byte certificate in a 900-byte file, consumed is 880 and the last 20 bytes
        // are left out.
        result.value.assign(data, data + consumed);
        return result;
    }
    if ((result.certificate = ParseCertificate(data, size, CertificateFormat::Text)))
    {
        if (EncodeCertificate(result.certificate.get(), result.value))
            return result;
        // Without an encoding the certificate is dropped too, so a non-null certificate is always
        // paired with its DER in value.
        result.certificate.reset();
    }
    result.value.assign(data, data + size);
    return result;
}

bool EncodeCertificate(const X509* certificate, std::vector<CK_BYTE>& der)
{
    // A null certificate returns false before Encode runs, so der keeps its contents; the part
    // encoders below clear it first.
    return certificate && Encode<X509>(i2d_X509, certificate, der);
}

PartEncoding EncodeIssuer(const X509* certificate, std::vector<CK_BYTE>& der)
{
    der.clear();
    const X509_NAME* name = certificate ? X509_get_issuer_name(certificate) : nullptr;
    if (!name)
        return PartEncoding::Absent;
    return Encode<X509_NAME>(i2d_X509_NAME, name, der) ? PartEncoding::Encoded : PartEncoding::Failed;
}

PartEncoding EncodeSubject(const X509* certificate, std::vector<CK_BYTE>& der)
{
    der.clear();
    const X509_NAME* name = certificate ? X509_get_subject_name(certificate) : nullptr;
    if (!name)
        return PartEncoding::Absent;
    return Encode<X509_NAME>(i2d_X509_NAME, name, der) ? PartEncoding::Encoded : PartEncoding::Failed;
}

PartEncoding EncodeSerialNumber(const X509* certificate, std::vector<CK_BYTE>& der)
{
    der.clear();
    const ASN1_INTEGER* serial = certificate ? X509_get0_serialNumber(certificate) : nullptr;
    if (!serial)
        return PartEncoding::Absent;
    // Serial 200 becomes 02 02 00 C8: the leading zero byte keeps the number positive.
    return Encode<ASN1_INTEGER>(i2d_ASN1_INTEGER, serial, der) ? PartEncoding::Encoded : PartEncoding::Failed;
}

std::vector<CK_BYTE> Sha1(const CK_BYTE* data, size_t size)
{
    std::vector<CK_BYTE> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest.data(), &length, EVP_sha1(), nullptr) != 1)
        length = 0;
    // The buffer has room for the largest digest and is cut to the real length, or to nothing
    // after a failure.
    digest.resize(length);
    return digest;
}
