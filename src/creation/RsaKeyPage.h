// "RSA Key Pair Generation" page.
#pragma once

#include <wx/panel.h>

#include "common/PageLayout.h"

class wxTextCtrl;
class wxCheckBox;
class wxButton;

class RsaKeyPage : public ScrolledPage
{
public:
    explicit RsaKeyPage(wxWindow* parent);

    wxTextCtrl* modulusBitsText;        // "Modulus Bits :"
    wxTextCtrl* publicExponentText;     // "Public exponent (in hex) :"
    wxTextCtrl* labelText;              // "Label :"
    wxTextCtrl* idText;                 // "CKA_ID :"
    wxCheckBox* privateIsTokenCheck;    // "Private Key Is Token"
    wxCheckBox* publicIsTokenCheck;     // "Public Key Is Token"
    wxCheckBox* privateNotPrivateCheck; // "Private Key has CKA_PRIVATE to false"
    wxCheckBox* privateNoDecryptCheck;  // "Private Key has CKA_DECRYPT to false"
    wxButton* generateButton;           // "Generate RSA Key Pair"

    // "RSA Key Pair Generation Results :" (read-only)
    wxTextCtrl* modulusResult;          // "Modulus :"
    wxTextCtrl* idResult;               // "CKA_ID :"
    wxTextCtrl* publicHandleResult;     // "Public Key handle :"
    wxTextCtrl* privateHandleResult;    // "Private Key Handle :"
};
