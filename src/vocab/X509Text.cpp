/*
 * Decodes DER with OpenSSL, prints the wanted part into a memory BIO and returns what was printed
 * as text. Both public functions take the same path, and a failed decode or print gives the empty
 * text. Smart pointers free the OpenSSL objects on each return.
 */
#include "vocab/X509Text.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

namespace {

struct BioFree
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// What was printed into the memory BIO, decoded as UTF-8.
wxString Printed(BIO* bio)
{
    // The pointer refers to the BIO's own memory, so the text is copied out before the BIO is
    // freed.
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? wxString::FromUTF8(data, static_cast<size_t>(length)) : wxString();
}

// The value that the DER holds whole (nothing after it), or null.
template <class T>
std::unique_ptr<T, void (*)(T*)> ParseWhole(T* (*decode)(T**, const unsigned char**, long), void (*release)(T*),
                                            const CK_BYTE* der, size_t length)
{
    std::unique_ptr<T, void (*)(T*)> value(nullptr, release);
    if (der == nullptr || length == 0 || length > LONG_MAX)
        return value;
    // The decoder advances p past what it read, so a copy of der is passed: a 10-byte value in a
    // 12-byte buffer leaves p at der + 10, and the result is dropped.
    const unsigned char* p = der;
    value.reset(decode(nullptr, &p, static_cast<long>(length)));
    if (value && p != der + length)
        value.reset();
    return value;
}

} // namespace

wxString DistinguishedNameText(const CK_BYTE* der, size_t length)
{
    const auto name = ParseWhole(&d2i_X509_NAME, &X509_NAME_free, der, length);
    if (!name)
        return wxString();
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // One line, "C = DE, CN = ...", characters beyond ASCII kept as UTF-8.
    const unsigned long flags = (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) | ASN1_STRFLGS_UTF8_CONVERT;
    if (!bio || X509_NAME_print_ex(bio.get(), name.get(), 0, flags) < 0)
        return wxString();
    return Printed(bio.get());
}

wxString CertificateNotAfterText(const CK_BYTE* der, size_t length)
{
    const auto certificate = ParseWhole(&d2i_X509, &X509_free, der, length);
    if (!certificate)
        return wxString();
    // Still owned by the certificate, which must outlive its use and frees it.
    const ASN1_TIME* notAfter = X509_get0_notAfter(certificate.get());
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || notAfter == nullptr || ASN1_TIME_print(bio.get(), notAfter) != 1)
        return wxString();
    return Printed(bio.get());
}
