// "EC Key Pair" page: EC (P-256, P-384, P-521) and Edwards (Ed25519, Ed448) key
// pairs.
#pragma once

#include "common/PageLayout.h"

class wxTextCtrl;
class wxCheckBox;
class wxButton;
class wxComboBox;

class EcKeyPage : public ScrolledPage
{
public:
    explicit EcKeyPage(wxWindow* parent);

    wxComboBox* curveChoice;            // "Curve :": the curves the current token offers
    wxTextCtrl* labelText;              // "Label :"
    wxTextCtrl* idText;                 // "CKA_ID :"
    wxCheckBox* privateIsTokenCheck;    // "Private Key Is Token"
    wxCheckBox* publicIsTokenCheck;     // "Public Key Is Token"
    wxCheckBox* privateNotPrivateCheck; // "Private Key has CKA_PRIVATE to false"
    wxButton* generateButton;           // "Generate EC Key Pair"

    // "EC Key Pair Generation Results :" (read-only)
    wxTextCtrl* pointResult;            // "Public point :"
    wxTextCtrl* idResult;               // "CKA_ID :"
    wxTextCtrl* publicHandleResult;     // "Public Key handle :"
    wxTextCtrl* privateHandleResult;    // "Private Key Handle :"
};
