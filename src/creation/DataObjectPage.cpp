/*
 * Builds the form for a data object and lays it out from top to bottom: text rows, check boxes,
 * the button and the result. The constructor leaves the controls in public members, through which
 * DataObjectCreation reads the input and writes the handle. No event is bound here; the button
 * only carries its ID.
 */
#include "creation/DataObjectPage.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "common/Ids.h"
#include "common/PageLayout.h"

namespace {

// Adds two cells, label first, so one call fills one row of a two-column grid and the order of the
// calls is the order of the rows.
wxTextCtrl* AddTextRow(wxWindow* page, wxFlexGridSizer* grid, const wxString& label)
{
    grid->Add(new wxStaticText(page, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
    auto* field = new wxTextCtrl(page, wxID_ANY);
    grid->Add(field, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    return field;
}

} // namespace

DataObjectPage::DataObjectPage(wxWindow* parent) : ScrolledPage(parent)
{
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* grid = NewPageGrid(4, 2);
    labelText = AddTextRow(this, grid, "Label:");
    applicationText = AddTextRow(this, grid, "Application: ");
    objectIdText = AddTextRow(this, grid, "Object ID: ");
    valueText = AddTextRow(this, grid, "Value: ");
    top->Add(grid, 0, wxEXPAND | wxALL, 5);

    isPrivateCheck = new wxCheckBox(this, wxID_ANY, "Is Private");
    top->Add(isPrivateCheck, 0, wxALL, 5);
    isModifiableCheck = new wxCheckBox(this, wxID_ANY, "Is Modifiable");
    top->Add(isModifiableCheck, 0, wxALL, 5);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    inTokenCheck = new wxCheckBox(this, wxID_ANY, "In Token");
    row->Add(inTokenCheck, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    createButton = new wxButton(this, ID_DATA_OBJECT_CREATE, "Create");
    row->Add(createButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    top->Add(row, 0, wxEXPAND);

    auto* resultBox = new wxStaticBoxSizer(wxHORIZONTAL, this, "Import Result :");
    resultBox->Add(new wxStaticText(this, wxID_ANY, "Data Object Handle :"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // Output only as far as the create command goes: it clears and sets this field but does not
    // read it.
    handleText = new wxTextCtrl(this, wxID_ANY);
    resultBox->Add(handleText, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    top->Add(resultBox, 0, wxEXPAND | wxALL, 5);

    top->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxALL, 5);

    // Hands the outer sizer, and with it the nested ones, to the page, which deletes them.
    SetSizer(top);
    Layout();
}
