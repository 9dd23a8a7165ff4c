/*
 * Builds the form for generating an EC key pair: the choices at the top, the button, and a box of
 * results below. The constructor only creates and places controls; EcKeyPairCommands fills the
 * curve list, reads the choices and writes the results through the public members. The helpers
 * each add a whole grid row, so the grids stay aligned as long as every label is followed by one
 * control.
 */
#include "creation/EcKeyPage.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "common/Ids.h"

namespace {

// Fills one cell only; the caller must add the control for the second cell next, or later rows
// shift by one.
void AddLabel(wxWindow* page, wxFlexGridSizer* grid, const wxString& label)
{
    grid->Add(new wxStaticText(page, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
}

wxTextCtrl* AddTextRow(wxWindow* page, wxFlexGridSizer* grid, const wxString& label)
{
    AddLabel(page, grid, label);
    auto* field = new wxTextCtrl(page, wxID_ANY);
    grid->Add(field, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    return field;
}

// Like AddTextRow, but the control comes from NewResultField, as the row is for output.
wxTextCtrl* AddResultRow(wxWindow* page, wxFlexGridSizer* grid, const wxString& label)
{
    AddLabel(page, grid, label);
    wxTextCtrl* field = NewResultField(page);
    grid->Add(field, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    return field;
}

} // namespace

EcKeyPage::EcKeyPage(wxWindow* parent) : ScrolledPage(parent)
{
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* grid = NewPageGrid(3, 2, 2);
    AddLabel(this, grid, "Curve :");
    // The entries come from EcKeyPairCommands::OfferCurves, which clears and refills the list to
    // suit the session's token.
    curveChoice = NewChoice(this, wxID_ANY, "Ed25519");
    grid->Add(curveChoice, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    labelText = AddTextRow(this, grid, "Label :");
    idText = AddTextRow(this, grid, "CKA_ID :");
    top->Add(grid, 0, wxEXPAND | wxALL, 5);

    privateIsTokenCheck = new wxCheckBox(this, wxID_ANY, "Private Key Is Token");
    top->Add(privateIsTokenCheck, 0, wxALL, 5);
    publicIsTokenCheck = new wxCheckBox(this, wxID_ANY, "Public Key Is Token");
    top->Add(publicIsTokenCheck, 0, wxALL, 5);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // The sense is inverted: ticked sends CKA_PRIVATE false, unticked sends true.
    privateNotPrivateCheck = new wxCheckBox(this, wxID_ANY, "Private Key has CKA_PRIVATE to false");
    row->Add(privateNotPrivateCheck, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    generateButton = new wxButton(this, ID_GENERATE_EC_KEY_PAIR, "Generate EC Key Pair");
    AddRightAlignedRow(row, {generateButton});
    top->Add(row, 0, wxEXPAND);

    top->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxALL, 5);

    auto* resultsBox = new wxStaticBoxSizer(wxVERTICAL, this, "EC Key Pair Generation Results :");
    auto* results = NewPageGrid(4, 2);
    pointResult = AddResultRow(this, results, "Public point :");
    idResult = AddResultRow(this, results, "CKA_ID :");
    publicHandleResult = AddResultRow(this, results, "Public Key handle :");
    privateHandleResult = AddResultRow(this, results, "Private Key Handle :");
    resultsBox->Add(results, 0, wxEXPAND | wxALL, 5);
    top->Add(resultsBox, 0, wxEXPAND | wxALL, 5);

    SetSizer(top);
    Layout();
}
