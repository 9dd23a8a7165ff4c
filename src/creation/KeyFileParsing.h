// Reading a private key file (PEM or DER: PKCS#8, plain or encrypted, and the
// traditional RSA and EC forms) with an optional certificate file into what
// the PKCS#12 import creates. No control is involved; a fuzzing harness can
// call ParseKeyFile directly.
#pragma once

#include "creation/Pkcs12Parsing.h"

#include <cstddef>

enum class KeyFileStatus
{
    Ok,
    NotAKeyFile,          // no private key in any form OpenSSL reads
    PasswordNeeded,       // encrypted, and no password was given
    BadPassword,          // encrypted, and the password does not open it
    UnknownKeyType,       // not an RSA key with all its components or an EC key on a named curve
    BadCertificate,       // the certificate file holds no certificate
    CertificateMismatch,  // the certificate's public key is not the key's
};

// True when the bytes hold a private key, encrypted or not: the key-file
// import applies to them instead of the PKCS#12 one.
bool IsKeyFile(const CK_BYTE* data, size_t size);

// Decodes the key (with the UTF-8 password, NUL-terminated, when the file is
// encrypted; null for none) and, when `certificate` is not null, the
// certificate file (DER, PEM or Base64) whose public key must be the key's.
// Without a certificate `contents.certificate` stays empty.
KeyFileStatus ParseKeyFile(const CK_BYTE* data, size_t size, const char* password, const CK_BYTE* certificate,
                           size_t certificateSize, Pkcs12Contents& contents);
