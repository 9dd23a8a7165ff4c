// Readable texts of X.509 values as the module keeps them (DER): a
// distinguished name as OpenSSL prints it on one line, and a certificate's
// validity.
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include <cstddef>

// "C = DE, O = Example, CN = Alice" for the DER of a Name (CKA_SUBJECT,
// CKA_ISSUER); "" when the bytes are not one whole Name.
wxString DistinguishedNameText(const CK_BYTE* der, size_t length);

// The end of a certificate's validity as OpenSSL prints it ("Dec 16 12:00:00
// 2027 GMT"), from the DER of the whole certificate (CKA_VALUE); "" when the
// bytes are not one whole certificate.
wxString CertificateNotAfterText(const CK_BYTE* der, size_t length);
