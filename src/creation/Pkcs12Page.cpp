/*
 * Builds the import page and shows or hides its optional rows. The constructor creates the
 * controls, registers the rows that can be hidden under their label texts, hides most of them and
 * binds three check boxes. Each handler then changes the visibility of rows by those labels and
 * lays the page out again. The page imports nothing itself: the import code reads its public
 * controls and writes the handles back.
 */
#include "creation/Pkcs12Page.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "common/Ids.h"

namespace {

// These texts are both what the user sees and the keys under which `rows` finds a row. Using one
// constant for both keeps Add and Show in step when a text changes.
const char kSetPublicAuth[] = "Set public authorizations manually";
const char kPublicAuthBox[] = "Public key authorizations :";
const char kSetPrivateAuth[] = "Set private authorizations manually";
const char kPrivateAuthBox[] = "Private key authorizations :";
const char kPublicHandle[] = "Public Key Handle :";

// The box gets wxID_ANY because no handler here follows it; its value is read when the import
// runs.
wxCheckBox* AddCheck(wxWindow* page, wxSizer* grid, const wxString& label)
{
    auto* check = new wxCheckBox(page, wxID_ANY, label);
    grid->Add(check, 0, wxALIGN_CENTER_VERTICAL);
    return check;
}

// The group's box and every control it holds.
std::vector<wxWindow*> GroupWindows(wxStaticBoxSizer* box, std::initializer_list<wxWindow*> controls)
{
    // The check boxes are children of the page, not of the static box, so hiding the frame alone
    // would leave them visible. The frame and its controls must be listed together.
    std::vector<wxWindow*> windows{box->GetStaticBox()};
    windows.insert(windows.end(), controls.begin(), controls.end());
    return windows;
}

} // namespace

Pkcs12Page::Pkcs12Page(wxWindow* parent) : ScrolledPage(parent)
{
    const int center = wxALIGN_CENTER_VERTICAL;
    auto* top = new wxBoxSizer(wxVERTICAL);

    // Three rows of three cells, filled from left to right, so the order of the Add calls decides
    // where each control lands.
    auto* grid = NewPageGrid(3, 3);
    grid->Add(new wxStaticText(this, wxID_ANY, "Pfx file :"), 0, center);
    fileText = NewResultField(this);
    grid->Add(fileText, 1, wxEXPAND | center);
    // The two buttons only carry their ids; this constructor binds no handler to them.
    chooseFileButton = new wxButton(this, ID_PKCS12_CHOOSE_FILE, "Choose file");
    grid->Add(chooseFileButton, 0, center);
    grid->Add(new wxStaticText(this, wxID_ANY, "Password :"), 0, center);
    passwordText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    grid->Add(passwordText, 1, wxEXPAND | center);
    importButton = new wxButton(this, ID_PKCS12_IMPORT, "Import");
    grid->Add(importButton, 0, center);
    grid->Add(new wxStaticText(this, wxID_ANY, "Label :"), 0, center);
    labelText = new wxTextCtrl(this, wxID_ANY);
    grid->Add(labelText, 1, wxEXPAND | center);
    // An empty text fills the ninth cell, since the label row has no button.
    grid->Add(new wxStaticText(this, wxID_ANY, wxEmptyString), 0, center);
    top->Add(grid, 0, wxEXPAND | wxALL, 5);

    createPublicKeyCheck = new wxCheckBox(this, ID_PKCS12_CREATE_PUBLIC_KEY, "Create public key");
    top->Add(createPublicKeyCheck, 0, wxALL, 5);
    setPublicAuthCheck = new wxCheckBox(this, ID_PKCS12_PUBLIC_AUTHORIZATIONS, kSetPublicAuth);
    top->Add(setPublicAuthCheck, 0, wxALL, 5);

    publicAuthBox = new wxStaticBoxSizer(wxVERTICAL, this, kPublicAuthBox);
    // Two rows of three hold the six public key boxes; the private group below uses two rows of
    // four for its eight.
    auto* publicGrid = new wxFlexGridSizer(2, 3, 5, 5);
    pubVerifyCheck = AddCheck(this, publicGrid, "CKA_VERIFY");
    pubVerifyRecoverCheck = AddCheck(this, publicGrid, "CKA_VERIFY_RECOVER");
    pubPrivateCheck = AddCheck(this, publicGrid, "CKA_PRIVATE");
    pubEncryptCheck = AddCheck(this, publicGrid, "CKA_ENCRYPT");
    pubWrapCheck = AddCheck(this, publicGrid, "CKA_WRAP");
    pubDeriveCheck = AddCheck(this, publicGrid, "CKA_DERIVE");
    publicAuthBox->Add(publicGrid, 0, wxEXPAND | wxALL, 5);
    top->Add(publicAuthBox, 0, wxEXPAND | wxALL, 5);

    setPrivateAuthCheck = new wxCheckBox(this, ID_PKCS12_PRIVATE_AUTHORIZATIONS, kSetPrivateAuth);
    top->Add(setPrivateAuthCheck, 0, wxALL, 5);

    privateAuthBox = new wxStaticBoxSizer(wxVERTICAL, this, kPrivateAuthBox);
    auto* privateGrid = new wxFlexGridSizer(2, 4, 5, 5);
    privSensitiveCheck = AddCheck(this, privateGrid, "CKA_SENSITIVE");
    privExtractableCheck = AddCheck(this, privateGrid, "CKA_EXTRACTABLE");
    privDeriveCheck = AddCheck(this, privateGrid, "CKA_DERIVE");
    privPrivateCheck = AddCheck(this, privateGrid, "CKA_PRIVATE");
    privSignCheck = AddCheck(this, privateGrid, "CKA_SIGN");
    privSignRecoverCheck = AddCheck(this, privateGrid, "CKA_SIGN_RECOVER");
    privDecryptCheck = AddCheck(this, privateGrid, "CKA_DECRYPT");
    privUnwrapCheck = AddCheck(this, privateGrid, "CKA_UNWRAP");
    privateAuthBox->Add(privateGrid, 0, wxEXPAND | wxALL, 5);
    top->Add(privateAuthBox, 0, wxEXPAND | wxALL, 5);

    auto* resultsBox = new wxStaticBoxSizer(wxVERTICAL, this, "Import results :");
    auto* results = NewPageGrid(3, 2);
    results->Add(new wxStaticText(this, wxID_ANY, "Private Key Handle :"), 0, center);
    privateHandleResult = NewResultField(this);
    results->Add(privateHandleResult, 1, wxEXPAND | center);
    results->Add(new wxStaticText(this, wxID_ANY, "Certificat handle :"), 0, center);
    certHandleResult = NewResultField(this);
    results->Add(certHandleResult, 1, wxEXPAND | center);
    publicHandleLabel = new wxStaticText(this, wxID_ANY, kPublicHandle);
    results->Add(publicHandleLabel, 0, center);
    publicHandleText = new wxTextCtrl(this, wxID_ANY);
    results->Add(publicHandleText, 1, wxEXPAND | center);
    resultsBox->Add(results, 0, wxEXPAND | wxALL, 5);
    top->Add(resultsBox, 0, wxEXPAND | wxALL, 5);

    // Registration has to wait until all the controls exist, because the rows store their
    // pointers. A new check box in either group must be added to its list here too, or it would
    // stay visible when the group is hidden.
    rows.Add(kSetPublicAuth, {setPublicAuthCheck});
    rows.Add(kPublicAuthBox, GroupWindows(publicAuthBox, {pubVerifyCheck, pubVerifyRecoverCheck, pubPrivateCheck,
                                                          pubEncryptCheck, pubWrapCheck, pubDeriveCheck}));
    rows.Add(kSetPrivateAuth, {setPrivateAuthCheck});
    rows.Add(kPrivateAuthBox,
             GroupWindows(privateAuthBox, {privSensitiveCheck, privExtractableCheck, privDeriveCheck, privPrivateCheck,
                                           privSignCheck, privSignRecoverCheck, privDecryptCheck, privUnwrapCheck}));
    rows.Add(kPublicHandle, {publicHandleLabel, publicHandleText});
    // The start state matches the unchecked boxes: no public key rows and no authorization groups.
    // The manual box for the private key stays visible, since a private key is part of every
    // import.
    rows.Show(kSetPublicAuth, false);
    rows.Show(kPublicAuthBox, false);
    rows.Show(kPrivateAuthBox, false);
    rows.Show(kPublicHandle, false);

    // Check box events travel up to the parent window, so the page can catch them by id. Each id
    // must therefore be distinct among the page's check boxes.
    Bind(wxEVT_CHECKBOX, &Pkcs12Page::OnCreatePublicKeyClicked, this, ID_PKCS12_CREATE_PUBLIC_KEY);
    Bind(wxEVT_CHECKBOX, &Pkcs12Page::OnSetPublicAuthorizationsClicked, this, ID_PKCS12_PUBLIC_AUTHORIZATIONS);
    Bind(wxEVT_CHECKBOX, &Pkcs12Page::OnSetPrivateAuthorizationsClicked, this, ID_PKCS12_PRIVATE_AUTHORIZATIONS);

    // The sizer is set after the rows are hidden, so the first layout already leaves out their
    // space.
    SetSizer(top);
    Layout();
}

// Checking reveals the manual box and the handle row, but not the authorization group, which waits
// for the manual box.
void Pkcs12Page::OnCreatePublicKeyClicked(wxCommandEvent& event)
{
    const bool checked = event.IsChecked();
    rows.Show(kSetPublicAuth, checked);
    rows.Show(kPublicHandle, checked);
    if (!checked)
    {
        // SetValue sends no check box event, so OnSetPublicAuthorizationsClicked does not run and
        // the group has to be hidden here as well. Clearing the manual box also means that
        // checking "Create public key" again starts with the group hidden and the box unchecked,
        // which agree.
        setPublicAuthCheck->SetValue(false);
        rows.Show(kPublicAuthBox, false);
    }
    RelayoutPage(this);
}

// Only visibility changes: the boxes in the group keep their ticks while hidden, and reappear with
// them.
void Pkcs12Page::OnSetPublicAuthorizationsClicked(wxCommandEvent& event)
{
    rows.Show(kPublicAuthBox, event.IsChecked());
    RelayoutPage(this);
}

// Independent of "Create public key", so no other row has to be reset here.
void Pkcs12Page::OnSetPrivateAuthorizationsClicked(wxCommandEvent& event)
{
    rows.Show(kPrivateAuthBox, event.IsChecked());
    RelayoutPage(this);
}
