// Turns the one-line parameter text of the key-operation page into the
// parameter block of a CK_MECHANISM.
#pragma once

#include "vocab/SecureBytes.h"

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

// Index of the operation chosen on the key-operation page.
enum KeyOperationIndex
{
    OperationSignature = 0,
    OperationVerification = 1,
    OperationEncryption = 2,
    OperationDecryption = 3
};

// Outcome of ParseMechanismParameter: on failure `warning` holds the text
// that the caller shows in a warning box before it stops.
struct MechanismParameterResult
{
    bool ok = false;
    wxString warning;

    explicit operator bool() const { return ok; }
};

// Fills `mechanism` (type set, parameter null) with the parameter that its
// type takes, parsed from `text`. The parameter lives in `block`, which must
// outlive every use of `mechanism`; mechanism.pParameter points into it and
// ulParameterLen is the size of the parameter record (8 or 16 for an IV).
// Arrays that the record points to sit in the same block behind it.
// `inputLength` is the byte length of the operation's input and `operation`
// a KeyOperationIndex; both matter only to CCM. On failure nothing is
// attached and `block` is empty.
MechanismParameterResult ParseMechanismParameter(const wxString& text, CK_MECHANISM& mechanism,
                                                 SecureBytes& block, CK_ULONG inputLength,
                                                 int operation);

// The structured grammars. Each attaches its block on success and attaches
// nothing on failure; none shows a message.
bool ParseOaepParams(const wxString& text, CK_MECHANISM& mechanism, SecureBytes& block);
bool ParsePssParams(const wxString& text, CK_MECHANISM& mechanism, SecureBytes& block);
bool ParseCcmParams(const wxString& text, CK_MECHANISM& mechanism, SecureBytes& block);
bool ParseGcmParams(const wxString& text, CK_MECHANISM& mechanism, SecureBytes& block);
bool ParseCtrParams(const wxString& text, CK_MECHANISM& mechanism, SecureBytes& block);

// Hash and mask generation function names, matched without regard to case.
bool HashNameToMechanism(const wxString& name, CK_MECHANISM_TYPE& hash);
bool MgfNameToGenerator(const wxString& name, CK_RSA_PKCS_MGF_TYPE& mgf);

// An unsigned integer written in decimal, in hexadecimal after "0x" or in
// octal after a leading zero; the whole text must be the number. Fails on
// empty text, any other character and values beyond 64 bits.
bool ParseParameterNumber(const wxString& text, unsigned long long& value);

// The CCM parameter record of PKCS#11 v2.40. The p11-kit header in use has no
// CCM record, so its layout (natural alignment) is given here.
struct CcmParamsRecord
{
    CK_ULONG ulDataLen;
    CK_BYTE_PTR pNonce;
    CK_ULONG ulNonceLen;
    CK_BYTE_PTR pAAD;
    CK_ULONG ulAADLen;
    CK_ULONG ulMACLen;
};
static_assert(sizeof(CcmParamsRecord) == 6 * sizeof(CK_ULONG), "CCM parameter record layout");
