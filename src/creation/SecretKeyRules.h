// What a key-generation mechanism asks of the Secret Key Generation page.
#pragma once

#include <p11-kit/pkcs11.h>

// False for the mechanisms that generate keys of a fixed length (DES, DES2, DES3,
// SecurID, HOTP, ACTI, CAST, CAST3, CAST128, IDEA, SEED, Skipjack, Baton,
// Juniper, GOST 28147); every other mechanism asks for CKA_VALUE_LEN.
bool MechanismNeedsKeyLength(CK_MECHANISM_TYPE mechanism);

// False for the mechanisms whose key type follows from the mechanism: the
// fixed-length ones above and RC2, RC4, RC5, generic secret, Camellia, ARIA, AES,
// Blowfish and Twofish; every other mechanism (a vendor's, say) asks for CKA_KEY_TYPE.
bool MechanismNeedsKeyType(CK_MECHANISM_TYPE mechanism);
