// "Key Operation" page: sign, verify, encrypt and decrypt with a key handle.
#pragma once

#include <wx/panel.h>

#include "common/PageLayout.h"

class wxTextCtrl;
class wxComboBox;
class wxCheckBox;
class wxButton;
class wxStaticBoxSizer;

class KeyOperationPage : public ScrolledPage
{
public:
    explicit KeyOperationPage(wxWindow* parent);

    wxTextCtrl* keyHandleText;       // "Keu Handle (in Hex)  :"
    wxComboBox* mechanismChoice;     // "Mechanism :", filled for the chosen operation
    wxComboBox* operationChoice;     // "Signature", "Verification", "Encryption", "Decryption"
    wxButton* performButton;         // "Perform"
    wxCheckBox* multiPartCheck;      // "Multi-part :"
    wxTextCtrl* parametersText;      // "Parameters:"
    wxTextCtrl* inputText;           // "Input Data :"
    wxStaticBoxSizer* outputBox;     // "Output Data :", relabelled after the operation
    wxTextCtrl* outputText;          // read-only except for Verification
};
