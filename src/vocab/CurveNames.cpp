/*
 * Matches raw EC parameter bytes against a small static table of DER encodings and hands back the
 * matching row or its short name. CurveName goes through FindCurve, which walks the table that
 * NamedCurves builds on first use; the pointers returned refer to rows of that table, so callers
 * do not free them.
 */
#include "vocab/CurveNames.h"

#include <algorithm>

namespace {

std::vector<CK_BYTE> PrintableString(const char* text)
{
    std::vector<CK_BYTE> der = {0x13, 0};
    for (const char* p = text; *p; ++p)
        der.push_back(static_cast<CK_BYTE>(*p));
    // The one-byte DER length holds for texts of up to 127 characters; "edwards25519" gives 0x13,
    // 0x0C and then its 12 characters.
    der[1] = static_cast<CK_BYTE>(der.size() - 2);
    return der;
}

bool Equals(const std::vector<CK_BYTE>& bytes, const CK_BYTE* data, size_t length)
{
    // An empty stored form matches nothing, so a row without a printable form is found by its OID
    // alone.
    return !bytes.empty() && bytes.size() == length && std::equal(bytes.begin(), bytes.end(), data);
}

} // namespace

const std::vector<NamedCurve>& NamedCurves()
{
    static const std::vector<NamedCurve> curves = {
        // 1.2.840.10045.3.1.7, 1.3.132.0.34, 1.3.132.0.35
        {"P-256", false, {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}, {}},
        {"P-384", false, {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22}, {}},
        {"P-521", false, {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23}, {}},
        // 1.3.101.112, 1.3.101.113
        {"Ed25519", true, {0x06, 0x03, 0x2B, 0x65, 0x70}, PrintableString("edwards25519")},
        {"Ed448", true, {0x06, 0x03, 0x2B, 0x65, 0x71}, PrintableString("edwards448")},
    };
    return curves;
}

const NamedCurve* FindCurve(const CK_BYTE* params, size_t length)
{
    if (!params || length == 0)
        return nullptr;
    for (const NamedCurve& curve : NamedCurves())
        if (Equals(curve.oid, params, length) || Equals(curve.printable, params, length))
            return &curve;
    return nullptr;
}

wxString CurveName(const CK_BYTE* params, size_t length)
{
    const NamedCurve* curve = FindCurve(params, length);
    return curve ? wxString(curve->name) : wxString();
}
