/*
 * Decides from the mechanism number alone whether a key length and a key type must be entered. One
 * private list of fixed-length mechanisms serves both answers, so adding a mechanism there turns
 * off both inputs.
 */
#include "creation/SecretKeyRules.h"

namespace {

bool HasFixedKeyLength(CK_MECHANISM_TYPE mechanism)
{
    switch (mechanism)
    {
    case CKM_DES_KEY_GEN:
    case CKM_DES2_KEY_GEN:
    case CKM_DES3_KEY_GEN:
    case CKM_SECURID_KEY_GEN:
    case CKM_HOTP_KEY_GEN:
    case CKM_ACTI_KEY_GEN:
    case CKM_CAST_KEY_GEN:
    case CKM_CAST3_KEY_GEN:
    case CKM_CAST128_KEY_GEN:
    case CKM_IDEA_KEY_GEN:
    case CKM_SEED_KEY_GEN:
    case CKM_SKIPJACK_KEY_GEN:
    case CKM_BATON_KEY_GEN:
    case CKM_JUNIPER_KEY_GEN:
    case CKM_GOST28147_KEY_GEN:
        return true;
    default:
        return false;
    }
}

} // namespace

bool MechanismNeedsKeyLength(CK_MECHANISM_TYPE mechanism)
{
    return !HasFixedKeyLength(mechanism);
}

bool MechanismNeedsKeyType(CK_MECHANISM_TYPE mechanism)
{
    if (HasFixedKeyLength(mechanism))
        return false;
    // Reached only by mechanisms without a fixed length. CKM_AES_KEY_GEN needs a length but no
    // type, CKM_DES_KEY_GEN needs neither, and an unlisted mechanism needs both.
    switch (mechanism)
    {
    case CKM_RC2_KEY_GEN:
    case CKM_RC4_KEY_GEN:
    case CKM_RC5_KEY_GEN:
    case CKM_GENERIC_SECRET_KEY_GEN:
    case CKM_CAMELLIA_KEY_GEN:
    case CKM_ARIA_KEY_GEN:
    case CKM_AES_KEY_GEN:
    case CKM_BLOWFISH_KEY_GEN:
    case CKM_TWOFISH_KEY_GEN:
        return false;
    default:
        return true;
    }
}
