// The dialog of "Make Certificate Request...": subject (checked as it is typed),
// signature hash, RSA padding, alternative names, key usage, and the choice of a
// self-signed certificate with its validity instead of a request.
#pragma once

#include "creation/CertificateRequest.h"

#include <wx/dialog.h>

class wxCheckBox;
class wxChoice;
class wxSpinCtrl;
class wxStaticText;
class wxTextCtrl;

class CertificateRequestDialog : public wxDialog
{
public:
    // `keyText` names the key in the dialog's first line.
    CertificateRequestDialog(wxWindow* parent, KeyAlgorithm algorithm, const wxString& keyText);

    // The choices the controls hold; false with the reason when the subject or a
    // name is not valid.
    bool Read(RequestChoices& choices, wxString& problem) const;
    // What the OK button does: the choices read, or the reason shown and the
    // dialog kept open.
    bool Accept();

    wxTextCtrl* subjectText;
    wxStaticText* subjectCheck;   // "Subject is valid" or what is wrong with it
    wxChoice* hashChoice;
    wxChoice* paddingChoice;      // RSA keys only
    wxTextCtrl* dnsText;
    wxTextCtrl* emailText;
    wxCheckBox* digitalSignatureCheck;
    wxCheckBox* nonRepudiationCheck;
    wxCheckBox* keyEnciphermentCheck;
    wxCheckBox* keyAgreementCheck;
    wxCheckBox* selfSignedCheck;
    wxSpinCtrl* daysSpin;
    wxCheckBox* storeCheck;
    wxChoice* formatChoice;

private:
    void UpdateSubjectCheck();
    void UpdateCertificateControls();
};
