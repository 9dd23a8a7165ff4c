// "Certificate Import" page, with the check boxes that choose where the value and the
// certificate attributes come from.
#pragma once

#include <wx/panel.h>

#include "common/PageLayout.h"

class wxTextCtrl;
class wxCheckBox;
class wxButton;
class wxStaticText;
class wxCommandEvent;

class CertificatePage : public ScrolledPage
{
public:
    explicit CertificatePage(wxWindow* parent);

    wxTextCtrl* labelText;                // "Label :"
    wxTextCtrl* idText;                   // "CKA_ID :"
    wxStaticText* subjectLabel;
    wxTextCtrl* subjectText;              // "Subject :"
    wxStaticText* issuerLabel;
    wxTextCtrl* issuerText;               // "Issuer:"
    wxStaticText* serialLabel;
    wxTextCtrl* serialText;               // "Serial :"
    wxStaticText* valueLabel;
    wxTextCtrl* valueText;                // "Value :"
    wxCheckBox* loadFromFileCheck;        // "Load value from a file"
    wxCheckBox* constructFromValueCheck;  // "Construct certificate attributes from value", hidden at start
    wxCheckBox* inTokenCheck;             // "In Token"
    wxButton* createButton;               // "Create"
    wxTextCtrl* certHandleResult;         // "Certificate handle :" (read-only)

    // Rows by label: "Subject :", "Issuer:", "Serial :", "Value :",
    // "Construct certificate attributes from value".
    PageRows rows;

    void OnLoadValueFromFileClicked(wxCommandEvent& event);
    void OnConstructAttributesClicked(wxCommandEvent& event);
};
