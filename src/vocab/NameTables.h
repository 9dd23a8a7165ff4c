// Name tables behind the constant-name lookups of Names.h. Each table is an ordered
// list of {value, name} rows; a lookup takes the first row whose value matches, so
// where the standard gives one value two names, the earlier row is the one shown.
#pragma once

#include <p11-kit/pkcs11.h>
#include <cstddef>

struct NameRow
{
    CK_ULONG value;
    const wchar_t* name;
};

struct NameTable
{
    const NameRow* rows;
    std::size_t size;

    const NameRow* begin() const { return rows; }
    const NameRow* end() const { return rows + size; }
};

struct DigestLengthRow
{
    CK_MECHANISM_TYPE mechanism;
    CK_ULONG length;
};

struct DigestLengthTable
{
    const DigestLengthRow* rows;
    std::size_t size;

    const DigestLengthRow* begin() const { return rows; }
    const DigestLengthRow* end() const { return rows + size; }
};

namespace NameTables
{
// Attribute types without the "CKA_" prefix; vendor rows keep their full names.
extern const NameTable StandardAttributes;
extern const NameTable VendorAttributes;
// Key types without the "CKK_" prefix.
extern const NameTable KeyTypes;
// Hardware feature types without the "CKH_" prefix.
extern const NameTable StandardHWFeatures;
extern const NameTable VendorHWFeatures;
// Mechanism types with their prefix.
extern const NameTable StandardMechanisms;
extern const NameTable VendorMechanisms;
// Return codes with their "CKR_" prefix.
extern const NameTable ReturnCodes;
// Names of PKCS#11 3.0 and 3.1, sought after the tables above for values they lack:
// attribute and key types without their prefix, the others with it.
extern const NameTable V3Attributes;
extern const NameTable V3KeyTypes;
extern const NameTable V3Mechanisms;
extern const NameTable V3ReturnCodes;
extern const NameTable V3ObjectClasses;
// Profile identifiers (values of CKA_PROFILE_ID) with their "CKP_" prefix.
extern const NameTable Profiles;
// NSS's and p11-kit's own attributes (without a prefix), object classes and
// trust values (with theirs), sought after the vendor tables above.
extern const NameTable TrustAttributes;
extern const NameTable VendorObjectClasses;
extern const NameTable TrustValues;
extern const NameTable AssertionTypes;
// Token flag bits in the order their names are written.
extern const NameTable TokenFlags;
// Digest length in bytes of the hash-based mechanisms.
extern const DigestLengthTable DigestLengths;

// First row of the table with this value, or nullptr.
const wchar_t* Find(const NameTable& table, CK_ULONG value);
}
