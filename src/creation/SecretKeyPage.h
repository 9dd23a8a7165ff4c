// "Secret Key Generation" page. The key-length, key-type and CKA_VALUE_LEN rows are
// shown or hidden by the mechanism choice's handler.
#pragma once

#include <wx/panel.h>

#include "common/PageLayout.h"

class wxTextCtrl;
class wxComboBox;
class wxCheckBox;
class wxButton;
class wxStaticText;
class wxFlexGridSizer;

class SecretKeyPage : public ScrolledPage
{
public:
    explicit SecretKeyPage(wxWindow* parent);

    wxFlexGridSizer* parameterGrid;   // "Label :", "ID :", "Key Byte Length :", "Key Type :"
    wxTextCtrl* labelText;
    wxTextCtrl* idText;
    wxStaticText* keyLengthLabel;
    wxTextCtrl* keyLengthText;        // hidden at start
    wxStaticText* keyTypeLabel;
    wxComboBox* keyTypeChoice;        // entries carry their CK_KEY_TYPE (CUlongClientData)
    wxCheckBox* isPrivateCheck;       // "Is Private"
    wxCheckBox* inTokenCheck;         // "In Token"
    wxComboBox* mechanismChoice;      // "Mechanism :", filled for the current session
    wxButton* generateButton;         // "Generate"

    wxFlexGridSizer* resultGrid;      // "Generated Key Handle :", "CKA_VALUE_LEN :"
    wxTextCtrl* keyHandleResult;
    wxStaticText* valueLenLabel;
    wxTextCtrl* valueLenResult;       // hidden at start

    // Rows by label: "Key Byte Length :", "Key Type :", "CKA_VALUE_LEN :".
    PageRows rows;
    void ShowRow(const wxString& label, bool show);
};
