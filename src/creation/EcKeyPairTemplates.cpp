/*
 * Holds the logic of EC key pair generation that needs no controls: which curves a token can
 * generate, what the two templates contain, and how an identifier follows from the public point.
 * CurveMechanism serves both the filter in OfferedCurves and the generation call, so a curve is
 * offered only if the mechanism later used for it is listed. The identifier path unwraps the point
 * first and then hashes it, so the wrapped and the bare form of one point give the same
 * identifier.
 */
#include "creation/EcKeyPairTemplates.h"

#include "creation/CertificateParsing.h"

#include <openssl/asn1.h>
#include <openssl/err.h>

#include <climits>

CK_MECHANISM_TYPE CurveMechanism(const NamedCurve& curve)
{
    return curve.edwards ? CKM_EC_EDWARDS_KEY_PAIR_GEN : CKM_EC_KEY_PAIR_GEN;
}

// The result points at the elements of NamedCurves() rather than at copies, so those must outlive
// it.
std::vector<const NamedCurve*> OfferedCurves(const CMechanismTable& mechanisms)
{
    std::vector<const NamedCurve*> offered;
    for (const NamedCurve& curve : NamedCurves())
        if (mechanisms.count(CurveMechanism(curve)) != 0)
            offered.push_back(&curve);
    return offered;
}

// The curve must not be null: it is dereferenced unchecked, and the page's command returns earlier
// when none was found.
EcKeyPairTemplates MakeEcKeyPairTemplates(const EcKeyPairChoices& choices)
{
    EcKeyPairTemplates t;
    const CK_KEY_TYPE keyType = choices.curve->edwards ? CKK_EC_EDWARDS : CKK_EC;

    t.publicTemplate.AddULong(CKA_CLASS, CKO_PUBLIC_KEY);
    t.publicTemplate.AddULong(CKA_KEY_TYPE, keyType);
    t.publicTemplate.AddBool(CKA_TOKEN, choices.publicIsToken);
    // Every usage is set, so that no module default lets the keys encrypt,
    // decrypt, wrap, unwrap, recover or derive: they sign and verify only.
    t.publicTemplate.AddBool(CKA_VERIFY, true);
    t.publicTemplate.AddBool(CKA_VERIFY_RECOVER, false);
    t.publicTemplate.AddBool(CKA_ENCRYPT, false);
    t.publicTemplate.AddBool(CKA_WRAP, false);
    t.publicTemplate.AddBool(CKA_DERIVE, false);
    // Only the public template names the curve; C_GenerateKeyPair applies it to both keys.
    t.publicTemplate.AddBytes(CKA_EC_PARAMS, choices.curve->oid);

    t.privateTemplate.AddULong(CKA_CLASS, CKO_PRIVATE_KEY);
    t.privateTemplate.AddULong(CKA_KEY_TYPE, keyType);
    t.privateTemplate.AddBool(CKA_TOKEN, choices.privateIsToken);
    t.privateTemplate.AddBool(CKA_PRIVATE, !choices.privateNotPrivate);
    t.privateTemplate.AddBool(CKA_SENSITIVE, true);
    t.privateTemplate.AddBool(CKA_SIGN, true);
    t.privateTemplate.AddBool(CKA_SIGN_RECOVER, false);
    t.privateTemplate.AddBool(CKA_DECRYPT, false);
    t.privateTemplate.AddBool(CKA_UNWRAP, false);
    t.privateTemplate.AddBool(CKA_DERIVE, false);

    // Both keys get the same label and ID, which lets them be matched later. Empty values are left
    // out, not sent with length zero.
    for (OwnedTemplate* key : {&t.publicTemplate, &t.privateTemplate})
    {
        if (!choices.label.empty())
            key->AddBytes(CKA_LABEL, choices.label);
        if (!choices.id.empty())
            key->AddBytes(CKA_ID, choices.id);
    }
    return t;
}

std::vector<CK_BYTE> PointOfEcPointValue(const CK_BYTE* value, size_t length)
{
    if (!value || length == 0)
        return {};
    if (length <= static_cast<size_t>(LONG_MAX))
    {
        const unsigned char* p = value;
        ASN1_OCTET_STRING* octets = d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<long>(length));
        if (octets)
        {
            // The parser moves p past what it read. For 04 03 AA BB CC it reaches the end and AA
            // BB CC is returned; with one more byte it stops short and the whole value is
            // returned. The check matters because a bare uncompressed point also begins with 04,
            // the OCTET STRING tag.
            const bool whole = p == value + length;
            std::vector<CK_BYTE> point(ASN1_STRING_get0_data(octets),
                                       ASN1_STRING_get0_data(octets) + ASN1_STRING_length(octets));
            ASN1_OCTET_STRING_free(octets);
            if (whole && !point.empty())
                return point;
        }
        else
        {
            ERR_clear_error();   // not DER: the bare point
        }
    }
    return std::vector<CK_BYTE>(value, value + length);
}

std::vector<CK_BYTE> IdentifierFromEcPoint(const CK_BYTE* value, size_t length)
{
    const std::vector<CK_BYTE> point = PointOfEcPointValue(value, length);
    if (point.empty())
        return {};
    std::vector<CK_BYTE> id = Sha1(point.data(), point.size());
    // Any other length means that no SHA-1 digest was made.
    if (id.size() != 20)
        return {};
    return id;
}
