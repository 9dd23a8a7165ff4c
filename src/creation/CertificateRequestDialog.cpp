/*
 * Builds the dialog that collects the choices for a certificate request or self-signed
 * certificate, and turns its controls into a RequestChoices. The constructor enables only what
 * fits the key's algorithm, and Read later takes a disabled padding or usage control as not
 * chosen. Subject text goes through the same parser while it is typed and again in Read, so the
 * line under the field and the OK button agree. OK runs Accept, which calls Read and lets the
 * dialog close only when Read succeeds.
 */
#include "creation/CertificateRequestDialog.h"

#include "common/Prompts.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

// The buffer has a name so that its bytes live until the string has copied them. The length is
// passed along, so a NUL inside the text does not cut it short.
std::string Utf8(const wxString& text)
{
    const wxScopedCharBuffer buffer = text.utf8_str();
    return std::string(buffer.data(), buffer.length());
}

} // namespace

// The controls are created first, then the handlers are bound, and the two Update methods run last
// because they use controls made all along the way.
CertificateRequestDialog::CertificateRequestDialog(wxWindow* parent, KeyAlgorithm algorithm, const wxString& keyText)
    : wxDialog(parent, wxID_ANY, "Make Certificate Request", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER)
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(this, wxID_ANY, keyText), 0, wxALL, 8);

    auto* grid = new wxFlexGridSizer(2, 5, 8);
    grid->AddGrowableCol(1);
    const auto label = [&](const wxString& text) {
        grid->Add(new wxStaticText(this, wxID_ANY, text), 0, wxALIGN_CENTER_VERTICAL);
    };
    label("Subject :");
    subjectText = new wxTextCtrl(this, wxID_ANY, "CN=");
    subjectText->SetToolTip("One line such as CN=Alice,O=Example,C=DE; write a comma inside a value as \\,");
    grid->Add(subjectText, 1, wxEXPAND);
    // An empty cell fills the label column, so that the check text lands in the growing column
    // right under the subject field.
    grid->AddSpacer(0);
    subjectCheck = new wxStaticText(this, wxID_ANY, wxString());
    grid->Add(subjectCheck, 1, wxEXPAND);

    label("Signature hash :");
    // Read maps these entries by position (0, 1, 2), so their order must change together with the
    // code there.
    const wxString hashes[] = {"SHA-256", "SHA-384", "SHA-512"};
    hashChoice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 3, hashes);
    hashChoice->SetSelection(0);
    auto* hashRow = new wxBoxSizer(wxHORIZONTAL);
    hashRow->Add(hashChoice, 0, wxALIGN_CENTER_VERTICAL);
    hashRow->Add(new wxStaticText(this, wxID_ANY, "RSA padding :"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 15);
    const wxString paddings[] = {"PKCS#1 v1.5", "PSS"};
    paddingChoice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 2, paddings);
    paddingChoice->SetSelection(0);
    // The algorithm is fixed for the dialog's lifetime, so this state is set once; Read relies on
    // it to ignore the padding for keys other than RSA.
    paddingChoice->Enable(algorithm == KeyAlgorithm::Rsa);
    hashRow->Add(paddingChoice, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    // Ed25519 has its hash built in, so there is nothing to choose. The selection stays at 0, and
    // Read then reports Sha256.
    hashChoice->Enable(algorithm != KeyAlgorithm::Ed25519);
    grid->Add(hashRow);

    label("DNS names :");
    dnsText = new wxTextCtrl(this, wxID_ANY);
    dnsText->SetToolTip("Subject alternative names, separated by commas or blanks (optional)");
    grid->Add(dnsText, 1, wxEXPAND);
    label("E-mail addresses :");
    emailText = new wxTextCtrl(this, wxID_ANY);
    emailText->SetToolTip("Subject alternative names, separated by commas or blanks (optional)");
    grid->Add(emailText, 1, wxEXPAND);
    top->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

    auto* usageBox = new wxStaticBoxSizer(wxVERTICAL, this, "Key usage (none checked: no extension)");
    auto* usageGrid = new wxGridSizer(2, 2, 4, 10);
    digitalSignatureCheck = new wxCheckBox(usageBox->GetStaticBox(), wxID_ANY, "Digital signature");
    nonRepudiationCheck = new wxCheckBox(usageBox->GetStaticBox(), wxID_ANY, "Non-repudiation");
    keyEnciphermentCheck = new wxCheckBox(usageBox->GetStaticBox(), wxID_ANY, "Key encipherment");
    keyAgreementCheck = new wxCheckBox(usageBox->GetStaticBox(), wxID_ANY, "Key agreement");
    // Key encipherment is offered for RSA and key agreement for EC keys alone; an Ed25519 key is
    // left with the two signature usages.
    keyEnciphermentCheck->Enable(algorithm == KeyAlgorithm::Rsa);
    keyAgreementCheck->Enable(algorithm == KeyAlgorithm::Ec);
    for (wxCheckBox* check : {digitalSignatureCheck, nonRepudiationCheck, keyEnciphermentCheck, keyAgreementCheck})
        usageGrid->Add(check);
    usageBox->Add(usageGrid, 0, wxALL, 4);
    top->Add(usageBox, 0, wxEXPAND | wxALL, 8);

    auto* certificateBox = new wxStaticBoxSizer(wxVERTICAL, this, "Self-signed certificate");
    wxWindow* box = certificateBox->GetStaticBox();
    selfSignedCheck = new wxCheckBox(box, wxID_ANY, "Make a self-signed certificate instead of a request");
    certificateBox->Add(selfSignedCheck, 0, wxALL, 4);
    auto* daysRow = new wxBoxSizer(wxHORIZONTAL);
    daysRow->Add(new wxStaticText(box, wxID_ANY, "Valid for (days) :"), 0, wxALIGN_CENTER_VERTICAL);
    // The control keeps the validity between 1 and 36500 days, so Read needs no range check of its
    // own.
    daysSpin = new wxSpinCtrl(box, wxID_ANY, "365", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 1, 36500, 365);
    daysRow->Add(daysSpin, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    certificateBox->Add(daysRow, 0, wxALL, 4);
    storeCheck = new wxCheckBox(box, wxID_ANY, "Store it on the token with the key's CKA_ID and label");
    storeCheck->SetValue(true);
    certificateBox->Add(storeCheck, 0, wxALL, 4);
    top->Add(certificateBox, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

    auto* formatRow = new wxBoxSizer(wxHORIZONTAL);
    formatRow->Add(new wxStaticText(this, wxID_ANY, "File format :"), 0, wxALIGN_CENTER_VERTICAL);
    const wxString formats[] = {"PEM", "DER"};
    formatChoice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 2, formats);
    formatChoice->SetSelection(0);
    formatRow->Add(formatChoice, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    top->Add(formatRow, 0, wxALL, 8);

    top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(top);
    // The fitted size becomes the minimum, with a width of at least 520: a fitted width of 430 is
    // raised to 520, while 610 stays 610.
    SetMinSize(wxSize(std::max(GetSize().GetWidth(), 520), GetSize().GetHeight()));
    SetSize(GetMinSize());

    subjectText->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpdateSubjectCheck(); });
    selfSignedCheck->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { UpdateCertificateControls(); });
    // The event is not skipped, so wxDialog's own OK handling, which would close the dialog, does
    // not run after a failed Accept.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (Accept())
            EndModal(wxID_OK);
    }, wxID_OK);
    // The handlers run only on later changes, so the check line, the title and the enabled states
    // need this first call.
    UpdateSubjectCheck();
    UpdateCertificateControls();
    subjectText->SetFocus();
    // Puts the caret behind the prefilled "CN=", so that typing continues it.
    subjectText->SetInsertionPointEnd();
}

void CertificateRequestDialog::UpdateSubjectCheck()
{
    std::string problem;
    // Only null or not null matters here; the parsed name is freed at the end of the statement.
    const bool valid = ParseSubjectLine(Utf8(subjectText->GetValue()), problem) != nullptr;
    subjectCheck->SetLabel(valid ? wxString("Subject is valid") : wxString::FromUTF8(problem.c_str()));
    // The null colour returns the label to its default colour once the subject becomes valid
    // again.
    subjectCheck->SetForegroundColour(valid ? wxNullColour : wxColour(0xC0, 0x00, 0x00));
    subjectCheck->Wrap(-1);
}

void CertificateRequestDialog::UpdateCertificateControls()
{
    const bool certificate = selfSignedCheck->GetValue();
    daysSpin->Enable(certificate);
    storeCheck->Enable(certificate);
    SetTitle(certificate ? "Make Self-Signed Certificate" : "Make Certificate Request");
}

// Checks run in the order subject, then alternative names, and the first failure ends the reading.
// On false, `choices` is only partly filled and must not be used.
bool CertificateRequestDialog::Read(RequestChoices& choices, wxString& problem) const
{
    // Starting from the defaults drops whatever the caller passed in; the usage bits below are
    // ORed in and need to start at 0.
    choices = RequestChoices();
    choices.subject = Utf8(subjectText->GetValue());
    std::string reason;
    if (!ParseSubjectLine(choices.subject, reason))
    {
        problem = wxString::FromUTF8(reason.c_str());
        return false;
    }
    const int hash = hashChoice->GetSelection();
    // Anything but 1 or 2, including no selection (-1), gives SHA-256.
    choices.hash = hash == 1 ? SignatureHash::Sha384 : hash == 2 ? SignatureHash::Sha512 : SignatureHash::Sha256;
    choices.padding = paddingChoice->IsEnabled() && paddingChoice->GetSelection() == 1 ? RsaPadding::Pss
                                                                                       : RsaPadding::Pkcs1;
    choices.dnsNames = SplitList(Utf8(dnsText->GetValue()));
    choices.emails = SplitList(Utf8(emailText->GetValue()));
    // Both lists must be filled before this call, because it checks them inside `choices`.
    if (!CheckAlternativeNames(choices, reason))
    {
        problem = wxString::FromUTF8(reason.c_str());
        return false;
    }
    const std::pair<wxCheckBox*, unsigned> usages[] = {
        {digitalSignatureCheck, UsageDigitalSignature},
        {nonRepudiationCheck, UsageNonRepudiation},
        {keyEnciphermentCheck, UsageKeyEncipherment},
        {keyAgreementCheck, UsageKeyAgreement},
    };
    // The bits add up: digital signature and key encipherment give 0x80 | 0x20 = 0xA0. With no box
    // checked the value stays 0, which means no extension.
    for (const auto& usage : usages)
        if (usage.first->IsEnabled() && usage.first->GetValue())
            choices.keyUsage |= usage.second;
    choices.selfSigned = selfSignedCheck->GetValue();
    choices.days = daysSpin->GetValue();
    // The box is checked from the start and keeps its value while disabled, so the self-signed
    // choice has to be tested too; a request always gets false.
    choices.store = choices.selfSigned && storeCheck->GetValue();
    choices.format = formatChoice->GetSelection() == 1 ? ExportFormat::Der : ExportFormat::Pem;
    return true;
}

// The choices read here are dropped, since only their validity counts; Read gives them again while
// the controls exist.
bool CertificateRequestDialog::Accept()
{
    RequestChoices choices;
    wxString problem;
    if (Read(choices, problem))
        return true;
    ShowWarning(this, problem);
    return false;
}
