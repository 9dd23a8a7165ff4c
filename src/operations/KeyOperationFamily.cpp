/*
 * Maps an operation number to the mechanism list it shares with its counterpart and to the flags
 * that admit a mechanism; any other number, such as the -1 of a choice without selection, gives
 * None or 0.
 */
#include "operations/KeyOperationFamily.h"

KeyOperationFamily FamilyOfKeyOperation(int operation)
{
    switch (operation)
    {
    case KEY_OP_SIGNATURE:
    case KEY_OP_VERIFICATION:
        return KeyOperationFamily::Signing;
    case KEY_OP_ENCRYPTION:
    case KEY_OP_DECRYPTION:
        return KeyOperationFamily::Encryption;
    default:
        return KeyOperationFamily::None;
    }
}

CK_FLAGS KeyOperationMechanismFlags(int operation)
{
    switch (operation)
    {
    case KEY_OP_SIGNATURE: return CKF_SIGN | CKF_SIGN_RECOVER;
    case KEY_OP_VERIFICATION: return CKF_VERIFY | CKF_VERIFY_RECOVER;
    case KEY_OP_ENCRYPTION: return CKF_ENCRYPT;
    case KEY_OP_DECRYPTION: return CKF_DECRYPT;
    default: return 0;
    }
}
