/*
 * Lays out the import form and shows or hides its rows as two check boxes change. The constructor
 * creates the controls, registers the hideable ones in rows under their label texts, and only then
 * binds the two handlers, which find rows by the same texts. Ticking the file box swaps the value
 * row for the construct box; ticking that one hides the subject, issuer and serial rows.
 */
#include "creation/CertificatePage.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "common/Ids.h"

namespace {

const char kSubject[] = "Subject :";
const char kIssuer[] = "Issuer:";
const char kSerial[] = "Serial :";
const char kValue[] = "Value :";
const char kConstruct[] = "Construct certificate attributes from value";

// Rows that are hidden later pass labelOut, because the label must disappear together with its
// field. The label and CKA_ID rows stay visible, so they leave it null.
wxTextCtrl* AddTextRow(wxWindow* page, wxFlexGridSizer* grid, const wxString& label, wxStaticText** labelOut = nullptr)
{
    auto* text = new wxStaticText(page, wxID_ANY, label);
    grid->Add(text, 0, wxALIGN_CENTER_VERTICAL);
    auto* field = new wxTextCtrl(page, wxID_ANY);
    grid->Add(field, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    if (labelOut)
        *labelOut = text;
    return field;
}

} // namespace

CertificatePage::CertificatePage(wxWindow* parent) : ScrolledPage(parent)
{
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* grid = NewPageGrid(6, 2);
    labelText = AddTextRow(this, grid, "Label :");
    idText = AddTextRow(this, grid, "CKA_ID :");
    subjectText = AddTextRow(this, grid, kSubject, &subjectLabel);
    issuerText = AddTextRow(this, grid, kIssuer, &issuerLabel);
    serialText = AddTextRow(this, grid, kSerial, &serialLabel);
    valueText = AddTextRow(this, grid, kValue, &valueLabel);
    top->Add(grid, 0, wxEXPAND | wxALL, 5);

    loadFromFileCheck = new wxCheckBox(this, ID_CERT_LOAD_FROM_FILE, "Load value from a file");
    top->Add(loadFromFileCheck, 0, wxALL, 5);
    constructFromValueCheck = new wxCheckBox(this, ID_CERT_CONSTRUCT_ATTRIBUTES, kConstruct);
    top->Add(constructFromValueCheck, 0, wxALL, 5);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    inTokenCheck = new wxCheckBox(this, wxID_ANY, "In Token");
    row->Add(inTokenCheck, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    createButton = new wxButton(this, ID_CERT_CREATE, "Create");
    row->Add(createButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    top->Add(row, 0, wxEXPAND);

    auto* resultsBox = new wxStaticBoxSizer(wxHORIZONTAL, this, "Import results :");
    resultsBox->Add(new wxStaticText(this, wxID_ANY, "Certificate handle :"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    certHandleResult = NewResultField(this);
    resultsBox->Add(certHandleResult, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    top->Add(resultsBox, 0, wxEXPAND | wxALL, 5);

    top->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxALL, 5);

    // The key is the same constant as the visible text, so changing a constant keeps the label,
    // this registration and the handlers in step.
    rows.Add(kSubject, {subjectLabel, subjectText});
    rows.Add(kIssuer, {issuerLabel, issuerText});
    rows.Add(kSerial, {serialLabel, serialText});
    rows.Add(kValue, {valueLabel, valueText});
    rows.Add(kConstruct, {constructFromValueCheck});
    // The file box starts unticked, so the box that depends on it starts hidden.
    rows.Show(kConstruct, false);

    // Both boxes raise the same event type, and the window ids decide which handler runs.
    Bind(wxEVT_CHECKBOX, &CertificatePage::OnLoadValueFromFileClicked, this, ID_CERT_LOAD_FROM_FILE);
    Bind(wxEVT_CHECKBOX, &CertificatePage::OnConstructAttributesClicked, this, ID_CERT_CONSTRUCT_ATTRIBUTES);

    SetSizer(top);
    Layout();
}

void CertificatePage::OnLoadValueFromFileClicked(wxCommandEvent& event)
{
    if (event.IsChecked())
    {
        rows.Show(kValue, false);
        rows.Show(kConstruct, true);
    }
    else
    {
        rows.Show(kConstruct, false);
        // SetValue raises no wxEVT_CHECKBOX, so OnConstructAttributesClicked does not run here.
        // The three attribute rows it may have hidden must therefore be shown again explicitly
        // below.
        constructFromValueCheck->SetValue(false);
        rows.Show(kSubject, true);
        rows.Show(kIssuer, true);
        rows.Show(kSerial, true);
        rows.Show(kValue, true);
    }
    RelayoutPage(this);
}

void CertificatePage::OnConstructAttributesClicked(wxCommandEvent& event)
{
    const bool show = !event.IsChecked();
    rows.Show(kSubject, show);
    rows.Show(kIssuer, show);
    rows.Show(kSerial, show);
    RelayoutPage(this);
}
