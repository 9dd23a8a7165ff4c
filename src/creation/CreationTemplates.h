// The templates of the creation pages, built from plain values: entries in their
// fixed order, optional entries closing up.
#pragma once

#include "creation/OwnedTemplate.h"
#include "creation/Pkcs12Parsing.h"

#include <p11-kit/pkcs11.h>

#include <string>
#include <vector>

// Certificate Import: 5 to 9 entries.
struct CertificateFields
{
    bool inToken = false;
    std::vector<CK_BYTE> value;
    std::vector<CK_BYTE> subject;
    std::string label;             // UTF-8
    std::vector<CK_BYTE> id;
    std::vector<CK_BYTE> issuer;
    std::vector<CK_BYTE> serial;
};
OwnedTemplate CertificateTemplate(const CertificateFields& fields);

// Data Objects Import: 4 to 8 entries.
struct DataObjectFields
{
    bool inToken = false;
    bool isPrivate = false;
    bool isModifiable = false;
    std::string label;             // UTF-8
    std::string application;       // UTF-8
    std::vector<CK_BYTE> objectId;
    std::vector<CK_BYTE> value;
};
OwnedTemplate DataObjectTemplate(const DataObjectFields& fields);

// Secret Key Generation: 2 to 6 entries, no class.
struct SecretKeyFields
{
    bool inToken = false;
    bool isPrivate = false;
    bool withLength = false;       // the mechanism needs a length
    CK_ULONG length = 0;
    bool withKeyType = false;      // the mechanism needs a key type
    CK_KEY_TYPE keyType = CKK_GENERIC_SECRET;
    std::string label;             // UTF-8
    std::vector<CK_BYTE> id;
};
OwnedTemplate SecretKeyTemplate(const SecretKeyFields& fields);

// PKCS#12 import. Key usage flags: the defaults unless `manual`.
struct PrivateKeyFlags
{
    bool manual = false;
    bool isPrivate = true, sensitive = false, extractable = false, derive = false;
    bool sign = false, signRecover = false, decrypt = false, unwrap = false;
};
struct PublicKeyFlags
{
    bool manual = false;
    bool isPrivate = false, verify = false, verifyRecover = false, derive = false, encrypt = false, wrap = false;
};
// Values every object of one import shares.
struct Pkcs12Shared
{
    std::string label;             // UTF-8; sent even when empty
    std::vector<CK_BYTE> id;
    std::vector<CK_BYTE> subject;
};
// RSA: 19 entries with the default flags, 22 with manual ones; public key 14.
OwnedTemplate RsaPrivateKeyTemplate(const RsaComponents& key, const Pkcs12Shared& shared, const PrivateKeyFlags& flags);
OwnedTemplate RsaPublicKeyTemplate(const RsaComponents& key, const Pkcs12Shared& shared, const PublicKeyFlags& flags);
// EC: private 11 entries by default (SIGN, DERIVE), 16 manual; public 10 by
// default (PRIVATE FALSE, VERIFY TRUE), 14 manual.
OwnedTemplate EcPrivateKeyTemplate(const EcComponents& key, const Pkcs12Shared& shared, const PrivateKeyFlags& flags);
OwnedTemplate EcPublicKeyTemplate(const EcComponents& key, const Pkcs12Shared& shared, const PublicKeyFlags& flags);
// The user certificate: 7 to 9 entries.
OwnedTemplate Pkcs12CertificateTemplate(const CertificateParts& certificate, const Pkcs12Shared& shared);
