/*
 * Lays out the digest page from top to bottom: input box, text option, mechanism row with its
 * button, separator and result row. The constructor only creates and places controls; the
 * mechanism list is filled and the digest computed through the public pointers.
 */
#include "operations/DigestPage.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "common/Ids.h"
#include "common/PageLayout.h"

DigestPage::DigestPage(wxWindow* parent) : ScrolledPage(parent)
{
    const int center = wxALIGN_CENTER_VERTICAL;
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* inputBox = new wxStaticBoxSizer(wxVERTICAL, this, "Input Data :");
    inputText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               kMultiLineStyle);
    inputBox->Add(inputText, 1, wxEXPAND | wxALL, 5);
    // The only item with proportion 1 in the top sizer, so the input field takes the extra height
    // when the page grows.
    top->Add(inputBox, 1, wxEXPAND | wxALL, 5);

    digestAsTextCheck = new wxCheckBox(this, wxID_ANY, "Digest data as text ( it will be converted from UNICODE to UTF8)");
    top->Add(digestAsTextCheck, 0, wxALL, 5);

    auto* mechanismRow = new wxBoxSizer(wxHORIZONTAL);
    mechanismRow->Add(new wxStaticText(this, wxID_ANY, "Mechanism :"), 0, center | wxALL, 5);
    mechanismChoice = NewChoice(this, wxID_ANY, "NO_MECHANISM");
    mechanismRow->Add(mechanismChoice, 1, center | wxALL, 5);
    performButton = new wxButton(this, ID_PERFORM_DIGEST, "Perform");
    mechanismRow->Add(performButton, 0, center | wxALL, 5);
    // wxEXPAND gives the row the full width, and the list's own proportion of 1 then takes what
    // the label and button leave.
    top->Add(mechanismRow, 0, wxEXPAND);

    top->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxALL, 5);

    auto* resultRow = new wxBoxSizer(wxHORIZONTAL);
    resultRow->Add(new wxStaticText(this, wxID_ANY, "Digest Value :"), 0, center | wxALL, 5);
    digestResult = NewResultField(this);
    resultRow->Add(digestResult, 1, center | wxALL, 5);
    top->Add(resultRow, 0, wxEXPAND);

    SetSizer(top);
    Layout();
}
