/*
 * Builds the whole input form in the constructor and keeps a pointer to each control that a
 * command later reads or writes. The two helpers add a caption and a field to a grid and hand the
 * field back, so the constructor reads as a top-down description of the page. No input is checked
 * and no event is handled here.
 */
#include "creation/RsaKeyPage.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "common/Ids.h"
#include "common/PageLayout.h"

namespace {

// The caption is added before the field because a grid sizer fills its cells in the order of the
// Add calls. The page is the parent window and deletes both controls, so the returned pointer must
// not be deleted.
wxTextCtrl* AddTextRow(wxWindow* page, wxFlexGridSizer* grid, const wxString& label)
{
    grid->Add(new wxStaticText(page, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
    auto* field = new wxTextCtrl(page, wxID_ANY);
    grid->Add(field, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    return field;
}

// Same order of cells as AddTextRow, but the field comes from NewResultField, as it shows output
// and takes no typing.
wxTextCtrl* AddResultRow(wxWindow* page, wxFlexGridSizer* grid, const wxString& label)
{
    grid->Add(new wxStaticText(page, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
    wxTextCtrl* field = NewResultField(page);
    grid->Add(field, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    return field;
}

} // namespace

// The pointer members have no initializers, so each must be assigned here before other code uses
// the page. The order in which the controls are created is also their tab order.
RsaKeyPage::RsaKeyPage(wxWindow* parent) : ScrolledPage(parent)
{
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* grid = NewPageGrid(4, 2, 2);
    modulusBitsText = AddTextRow(this, grid, "Modulus Bits :");
    publicExponentText = AddTextRow(this, grid, "Public exponent (in hex) :");
    labelText = AddTextRow(this, grid, "Label :");
    idText = AddTextRow(this, grid, "CKA_ID :");
    top->Add(grid, 0, wxEXPAND | wxALL, 5);

    privateIsTokenCheck = new wxCheckBox(this, wxID_ANY, "Private Key Is Token");
    top->Add(privateIsTokenCheck, 0, wxALL, 5);
    publicIsTokenCheck = new wxCheckBox(this, wxID_ANY, "Public Key Is Token");
    top->Add(publicIsTokenCheck, 0, wxALL, 5);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    privateNotPrivateCheck = new wxCheckBox(this, wxID_ANY, "Private Key has CKA_PRIVATE to false");
    row->Add(privateNotPrivateCheck, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    privateNoDecryptCheck = new wxCheckBox(this, wxID_ANY, "Private Key has CKA_DECRYPT to false");
    row->Add(privateNoDecryptCheck, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    top->Add(row, 0, wxEXPAND);
    // The button on a row of its own: beside the two check boxes it would not fit.
    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    generateButton = new wxButton(this, ID_GENERATE_RSA_KEY_PAIR, "Generate RSA Key Pair");
    AddRightAlignedRow(buttonRow, {generateButton});
    top->Add(buttonRow, 0, wxEXPAND);

    top->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxALL, 5);

    auto* resultsBox = new wxStaticBoxSizer(wxVERTICAL, this, "RSA Key Pair Generation Results :");
    auto* results = NewPageGrid(4, 2);
    modulusResult = AddResultRow(this, results, "Modulus :");
    idResult = AddResultRow(this, results, "CKA_ID :");
    publicHandleResult = AddResultRow(this, results, "Public Key handle :");
    privateHandleResult = AddResultRow(this, results, "Private Key Handle :");
    resultsBox->Add(results, 0, wxEXPAND | wxALL, 5);
    top->Add(resultsBox, 0, wxEXPAND | wxALL, 5);

    // SetSizer passes ownership of the top sizer, and of the sizers nested in it, to the window.
    SetSizer(top);
    Layout();
}
