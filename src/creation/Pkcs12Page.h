// "Pfx/Pkcs#12 Import" page, with the check boxes that show the public-key and
// authorization rows.
#pragma once

#include <wx/panel.h>

#include "common/PageLayout.h"

class wxTextCtrl;
class wxCheckBox;
class wxButton;
class wxStaticText;
class wxStaticBoxSizer;
class wxCommandEvent;

class Pkcs12Page : public ScrolledPage
{
public:
    explicit Pkcs12Page(wxWindow* parent);

    wxTextCtrl* fileText;                  // "Pfx file :" (read-only)
    wxButton* chooseFileButton;            // "Choose file"
    wxTextCtrl* passwordText;              // "Password :"
    wxButton* importButton;                // "Import"
    wxTextCtrl* labelText;                 // "Label :"
    wxCheckBox* createPublicKeyCheck;      // "Create public key"
    wxCheckBox* setPublicAuthCheck;        // "Set public authorizations manually", hidden at start

    wxStaticBoxSizer* publicAuthBox;       // "Public key authorizations :", hidden at start
    wxCheckBox* pubVerifyCheck;
    wxCheckBox* pubVerifyRecoverCheck;
    wxCheckBox* pubPrivateCheck;
    wxCheckBox* pubEncryptCheck;
    wxCheckBox* pubWrapCheck;
    wxCheckBox* pubDeriveCheck;

    wxCheckBox* setPrivateAuthCheck;       // "Set private authorizations manually"
    wxStaticBoxSizer* privateAuthBox;      // "Private key authorizations :", hidden at start
    wxCheckBox* privSensitiveCheck;
    wxCheckBox* privExtractableCheck;
    wxCheckBox* privDeriveCheck;
    wxCheckBox* privPrivateCheck;
    wxCheckBox* privSignCheck;
    wxCheckBox* privSignRecoverCheck;
    wxCheckBox* privDecryptCheck;
    wxCheckBox* privUnwrapCheck;

    // "Import results :"
    wxTextCtrl* privateHandleResult;       // "Private Key Handle :" (read-only)
    wxTextCtrl* certHandleResult;          // "Certificat handle :" (read-only)
    wxStaticText* publicHandleLabel;
    wxTextCtrl* publicHandleText;          // "Public Key Handle :", hidden at start

    // Rows by label: "Set public authorizations manually", "Public key authorizations :",
    // "Set private authorizations manually", "Private key authorizations :", "Public Key Handle :".
    PageRows rows;

    void OnCreatePublicKeyClicked(wxCommandEvent& event);
    void OnSetPublicAuthorizationsClicked(wxCommandEvent& event);
    void OnSetPrivateAuthorizationsClicked(wxCommandEvent& event);
};
