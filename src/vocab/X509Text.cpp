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
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? wxString::FromUTF8(data, static_cast<size_t>(length)) : wxString();
}

} // namespace

wxString DistinguishedNameText(const CK_BYTE* der, size_t length)
{
    if (der == nullptr || length == 0 || length > LONG_MAX)
        return wxString();
    const unsigned char* p = der;
    X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(length));
    if (name == nullptr)
        return wxString();
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> owned(name, &X509_NAME_free);
    if (p != der + length)
        return wxString();
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // One line, "C = DE, CN = ...", characters beyond ASCII kept as UTF-8.
    const unsigned long flags = (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) | ASN1_STRFLGS_UTF8_CONVERT;
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, flags) < 0)
        return wxString();
    return Printed(bio.get());
}

wxString CertificateNotAfterText(const CK_BYTE* der, size_t length)
{
    if (der == nullptr || length == 0 || length > LONG_MAX)
        return wxString();
    const unsigned char* p = der;
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(length));
    if (certificate == nullptr)
        return wxString();
    std::unique_ptr<X509, decltype(&X509_free)> owned(certificate, &X509_free);
    if (p != der + length)
        return wxString();
    const ASN1_TIME* notAfter = X509_get0_notAfter(certificate);
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || notAfter == nullptr || ASN1_TIME_print(bio.get(), notAfter) != 1)
        return wxString();
    return Printed(bio.get());
}
