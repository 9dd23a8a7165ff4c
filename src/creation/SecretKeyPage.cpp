/*
 * Builds the wxWidgets form for generating a secret key: parameter fields, two check boxes, a
 * mechanism choice with its button, and a box for results. The constructor does nearly all the
 * work. It creates the controls, fills the key-type choice from a constant table, and registers
 * three label/field pairs under their label text. It binds no events itself. After construction,
 * ShowRow switches a registered pair on or off and lays the page out again.
 */
#include "creation/SecretKeyPage.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "common/Ids.h"

namespace {

// Pairs the text shown in the choice with the number attached to it, so one table supplies both.
struct KeyTypeEntry
{
    const char* name;
    CK_KEY_TYPE type;
};

// CKK_CAST5 is the older name of CKK_CAST128: both carry 0x18.
const KeyTypeEntry kKeyTypes[] = {
    {"CKK_GENERIC_SECRET", CKK_GENERIC_SECRET}, {"CKK_AES", CKK_AES},         {"CKK_DES", CKK_DES},
    {"CKK_DES2", CKK_DES2},                     {"CKK_DES3", CKK_DES3},       {"CKK_RC2", CKK_RC2},
    {"CKK_RC4", CKK_RC4},                       {"CKK_RC5", CKK_RC5},         {"CKK_CAST", CKK_CAST},
    {"CKK_CAST3", CKK_CAST3},                   {"CKK_CAST5", CKK_CAST128},     {"CKK_CAST128", CKK_CAST128},
    {"CKK_IDEA", CKK_IDEA},                     {"CKK_SKIPJACK", CKK_SKIPJACK}, {"CKK_BATON", CKK_BATON},
    {"CKK_JUNIPER", CKK_JUNIPER},               {"CKK_BLOWFISH", CKK_BLOWFISH}, {"CKK_TWOFISH", CKK_TWOFISH},
    {"CKK_CAMELLIA", CKK_CAMELLIA},             {"CKK_ARIA", CKK_ARIA},       {"CKK_SEED", CKK_SEED},
};

} // namespace

SecretKeyPage::SecretKeyPage(wxWindow* parent) : ScrolledPage(parent)
{
    const int center = wxALIGN_CENTER_VERTICAL;
    auto* top = new wxBoxSizer(wxVERTICAL);

    // The grid fills row by row, so the order of the Add calls alone puts each label beside its
    // field. Four label/field pairs take up the 4 by 2 cells.
    parameterGrid = NewPageGrid(4, 2);
    parameterGrid->Add(new wxStaticText(this, wxID_ANY, "Label :"), 0, center);
    labelText = new wxTextCtrl(this, wxID_ANY);
    parameterGrid->Add(labelText, 1, wxEXPAND | center);
    parameterGrid->Add(new wxStaticText(this, wxID_ANY, "ID :"), 0, center);
    idText = new wxTextCtrl(this, wxID_ANY);
    parameterGrid->Add(idText, 1, wxEXPAND | center);
    keyLengthLabel = new wxStaticText(this, wxID_ANY, "Key Byte Length :");
    parameterGrid->Add(keyLengthLabel, 0, center);
    keyLengthText = new wxTextCtrl(this, wxID_ANY);
    parameterGrid->Add(keyLengthText, 1, wxEXPAND | center);
    keyTypeLabel = new wxStaticText(this, wxID_ANY, "Key Type :");
    parameterGrid->Add(keyTypeLabel, 0, center);
    keyTypeChoice = NewChoice(this, wxID_ANY, "EMPTY");
    parameterGrid->Add(keyTypeChoice, 0, center);
    top->Add(parameterGrid, 0, wxEXPAND | wxALL, 5);

    isPrivateCheck = new wxCheckBox(this, wxID_ANY, "Is Private");
    top->Add(isPrivateCheck, 0, wxALL, 5);
    inTokenCheck = new wxCheckBox(this, wxID_ANY, "In Token");
    top->Add(inTokenCheck, 0, wxALL, 5);

    auto* mechanismRow = new wxBoxSizer(wxHORIZONTAL);
    mechanismRow->Add(new wxStaticText(this, wxID_ANY, "Mechanism :"), 0, center | wxALL, 5);
    mechanismChoice = NewChoice(this, ID_SECRET_KEY_MECHANISM, "NO_MECHANISM");
    mechanismRow->Add(mechanismChoice, 1, center | wxALL, 5);
    generateButton = new wxButton(this, ID_GENERATE_SECRET_KEY, "Generate");
    mechanismRow->Add(generateButton, 0, center | wxALL, 5);
    top->Add(mechanismRow, 0, wxEXPAND);

    top->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxALL, 5);

    auto* resultsBox = new wxStaticBoxSizer(wxVERTICAL, this, "Generation Results :");
    resultGrid = NewPageGrid(2, 2);
    resultGrid->Add(new wxStaticText(this, wxID_ANY, "Generated Key Handle :"), 0, center);
    keyHandleResult = NewResultField(this);
    resultGrid->Add(keyHandleResult, 1, wxEXPAND | center);
    valueLenLabel = new wxStaticText(this, wxID_ANY, "CKA_VALUE_LEN :");
    resultGrid->Add(valueLenLabel, 0, center);
    valueLenResult = NewResultField(this);
    resultGrid->Add(valueLenResult, 1, wxEXPAND | center);
    resultsBox->Add(resultGrid, 0, wxEXPAND | wxALL, 5);
    top->Add(resultsBox, 0, wxEXPAND | wxALL, 5);

    // Each entry carries its type as client data, so a selection needs no lookup by name;
    // CKK_CAST5 and CKK_CAST128 are separate entries that give the same type.
    for (const KeyTypeEntry& entry : kKeyTypes)
        keyTypeChoice->Append(entry.name, new CUlongClientData(entry.type));
    FitChoiceToEntries(keyTypeChoice);

    // These strings are the keys for ShowRow and must be passed exactly as written, including the
    // space before the colon. "Label :" and "ID :" are not registered, so those rows stay visible.
    rows.Add("Key Byte Length :", {keyLengthLabel, keyLengthText});
    rows.Add("Key Type :", {keyTypeLabel, keyTypeChoice});
    rows.Add("CKA_VALUE_LEN :", {valueLenLabel, valueLenResult});
    rows.Show("Key Byte Length :", false);
    rows.Show("CKA_VALUE_LEN :", false);

    // The window takes ownership of the sizer tree here. Layout comes last so that the first
    // arrangement already reflects the rows hidden above.
    SetSizer(top);
    Layout();
}

// Each call lays out the whole page again, because changing visibility alone would not move the
// neighbouring rows.
void SecretKeyPage::ShowRow(const wxString& label, bool show)
{
    rows.Show(label, show);
    RelayoutPage(this);
}
