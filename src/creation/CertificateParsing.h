// Reading X.509 certificates from bytes and encoding their parts. No control is
// involved: the Certificate Import and PKCS#12 pages call these, and so can a
// fuzzing harness (ParseCertificate, CertificateValueFromFile).
#pragma once

#include "creation/OpenSslHandles.h"

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <vector>

enum class CertificateFormat
{
    Der,   // the bytes are a DER certificate (bytes after it are allowed)
    Text,  // PEM, else Base64 on one line, else Base64 with line breaks
};

// The certificate the bytes hold, or null. In DER mode `consumed` (when given)
// receives the length of the certificate's own encoding.
X509Ptr ParseCertificate(const CK_BYTE* data, size_t size, CertificateFormat format, size_t* consumed = nullptr);

// The value a certificate file gives: a DER certificate's own bytes (without
// anything after them), the DER encoding of a PEM or Base64 certificate, or the
// file's bytes unchanged when they hold no certificate (certificate then null).
struct CertificateFileValue
{
    std::vector<CK_BYTE> value;
    X509Ptr certificate;
};
CertificateFileValue CertificateValueFromFile(const CK_BYTE* data, size_t size);

// Encoding of a certificate part. Absent: the certificate has none.
enum class PartEncoding
{
    Encoded,
    Absent,
    Failed,
};
bool EncodeCertificate(const X509* certificate, std::vector<CK_BYTE>& der);
PartEncoding EncodeIssuer(const X509* certificate, std::vector<CK_BYTE>& der);
PartEncoding EncodeSubject(const X509* certificate, std::vector<CK_BYTE>& der);
// The serial number as a DER INTEGER, tag and length included.
PartEncoding EncodeSerialNumber(const X509* certificate, std::vector<CK_BYTE>& der);

// SHA-1 of the bytes (20 bytes; empty when the digest is unavailable).
std::vector<CK_BYTE> Sha1(const CK_BYTE* data, size_t size);
