// The identifier step after a key pair generation, shared by the RSA and EC key
// pair pages: shows the private key's CKA_ID, warns when it differs from the
// one given, and when the keys have none offers to set one computed from the
// public key.
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include <vector>

class FrameServices;
class wxTextCtrl;

struct KeyPairIdentifierStep
{
    wxString keyKind;   // "RSA", "EC": names the keys in the messages
    wxString source;    // what the identifier is computed from, e.g. "the modulus value"
    std::vector<CK_BYTE> given;     // the identifier the user gave (empty: none)
    std::vector<CK_BYTE> computed;  // the identifier offered (empty: nothing to offer)
};

void SettleKeyPairIdentifier(FrameServices& frame, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE publicKey,
                             CK_OBJECT_HANDLE privateKey, const KeyPairIdentifierStep& step, wxTextCtrl* idResult);
