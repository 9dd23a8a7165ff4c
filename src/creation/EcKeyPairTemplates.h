// What the EC key pair page turns its choices into: the curves a token offers,
// the two key templates, the point inside CKA_EC_POINT and the identifier
// computed from it. No controls here.
#pragma once

#include "creation/OwnedTemplate.h"
#include "slots/MechanismTable.h"
#include "vocab/CurveNames.h"

#include <p11-kit/pkcs11.h>

#include <string>
#include <vector>

// The generation mechanism of a curve's keys.
CK_MECHANISM_TYPE CurveMechanism(const NamedCurve& curve);

// The known curves whose generation mechanism the token lists, in the order
// of NamedCurves().
std::vector<const NamedCurve*> OfferedCurves(const CMechanismTable& mechanisms);

// The choices of the page once read and checked.
struct EcKeyPairChoices
{
    const NamedCurve* curve = nullptr;
    std::string label;          // UTF-8 bytes; empty: no CKA_LABEL
    std::vector<CK_BYTE> id;    // empty: no CKA_ID
    bool publicIsToken = false;
    bool privateIsToken = false;
    bool privateNotPrivate = false;  // "Private Key has CKA_PRIVATE to false"
};

struct EcKeyPairTemplates
{
    OwnedTemplate publicTemplate;
    OwnedTemplate privateTemplate;
};

// Public key: CLASS, KEY_TYPE (EC or EC_EDWARDS), TOKEN, VERIFY, EC_PARAMS (the
// curve's OID); private key: CLASS, KEY_TYPE, TOKEN, PRIVATE, SENSITIVE, SIGN;
// then LABEL and ID on both when given.
EcKeyPairTemplates MakeEcKeyPairTemplates(const EcKeyPairChoices& choices);

// The encoded point that a CKA_EC_POINT value holds: the content of its DER
// OCTET STRING, or the value itself when it is not exactly one OCTET STRING
// (some modules keep the bare point).
std::vector<CK_BYTE> PointOfEcPointValue(const CK_BYTE* value, size_t length);

// CKA_ID computed from a CKA_EC_POINT value: SHA-1 (20 bytes) of the encoded
// point it holds, as for an EC key imported from a PKCS#12 file. Empty when the
// value holds no point.
std::vector<CK_BYTE> IdentifierFromEcPoint(const CK_BYTE* value, size_t length);
