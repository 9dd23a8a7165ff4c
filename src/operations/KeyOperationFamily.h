// The Key Operation page's operations, and which of the token's mechanisms each offers.
#pragma once

#include <p11-kit/pkcs11.h>

// Entries of the Key Operation page's "Operation :" choice, in order.
enum KeyOperation
{
    KEY_OP_SIGNATURE,
    KEY_OP_VERIFICATION,
    KEY_OP_ENCRYPTION,
    KEY_OP_DECRYPTION,
};

// The mechanism list of the Key Operation page is built for one of two families
// and kept while the operation stays within it.
enum class KeyOperationFamily
{
    None,
    Signing,     // Signature, Verification
    Encryption,  // Encryption, Decryption
};

KeyOperationFamily FamilyOfKeyOperation(int operation);

// Mechanism flags of which one must be present for the mechanism to be offered
// for the operation; 0 for an unknown operation.
CK_FLAGS KeyOperationMechanismFlags(int operation);
