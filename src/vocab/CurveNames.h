// Named elliptic curves as CKA_EC_PARAMS holds them, and the short names they
// are shown by ("P-256", "Ed25519", ...).
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include <cstddef>
#include <vector>

struct NamedCurve
{
    const char* name;        // "P-256", "Ed25519", ...
    bool edwards;            // a twisted Edwards curve (EdDSA keys)
    std::vector<CK_BYTE> oid;        // DER OBJECT IDENTIFIER of the curve
    std::vector<CK_BYTE> printable;  // DER PrintableString form ("edwards25519"); empty for the others
};

// The curves known by name, Weierstrass curves first, each family by size.
const std::vector<NamedCurve>& NamedCurves();

// The curve whose CKA_EC_PARAMS value this is (its OID, or the PrintableString
// form that some modules keep for Edwards curves); null when none matches.
const NamedCurve* FindCurve(const CK_BYTE* params, size_t length);

// The curve's name, or "" when the value names no known curve.
wxString CurveName(const CK_BYTE* params, size_t length);
