/*
 * Builds the controls of the page and leaves them in public members for other code to read, fill
 * and relabel. A grid of short fields sits on top, with the input and output boxes below sharing
 * the remaining height equally. The page binds no handlers: the operation choice and the button
 * carry ids by which their events can be told apart.
 */
#include "operations/KeyOperationPage.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "common/Ids.h"
#include "common/PageLayout.h"

KeyOperationPage::KeyOperationPage(wxWindow* parent) : ScrolledPage(parent)
{
    const int center = wxALIGN_CENTER_VERTICAL;
    auto* top = new wxBoxSizer(wxVERTICAL);
    // The grid takes fifteen cells, three to a row. Rows with just a label and a control end in an
    // empty text, without which the next label would slide up into the third column.
    auto* grid = NewPageGrid(5, 3);

    grid->Add(new wxStaticText(this, wxID_ANY, "Keu Handle (in Hex)  :"), 0, center);
    keyHandleText = new wxTextCtrl(this, wxID_ANY);
    grid->Add(keyHandleText, 1, wxEXPAND | center);
    grid->Add(new wxStaticText(this, wxID_ANY, wxEmptyString), 0, center);

    grid->Add(new wxStaticText(this, wxID_ANY, "Mechanism :"), 0, center);
    mechanismChoice = NewChoice(this, wxID_ANY, "NO_MECHANISM");
    grid->Add(mechanismChoice, 1, wxEXPAND | center);
    grid->Add(new wxStaticText(this, wxID_ANY, wxEmptyString), 0, center);

    grid->Add(new wxStaticText(this, wxID_ANY, "Operation :"), 0, center);
    operationChoice = NewChoice(this, ID_KEY_OPERATION, "NO_OPERATION");
    grid->Add(operationChoice, 0, center);
    performButton = new wxButton(this, ID_PERFORM_KEY_OPERATION, "Perform");
    grid->Add(performButton, 0, center);

    grid->Add(new wxStaticText(this, wxID_ANY, "Multi-part :"), 0, center);
    multiPartCheck = new wxCheckBox(this, wxID_ANY, wxEmptyString);
    grid->Add(multiPartCheck, 0, center);
    grid->Add(new wxStaticText(this, wxID_ANY, wxEmptyString), 0, center);

    grid->Add(new wxStaticText(this, wxID_ANY, "Parameters:"), 0, center);
    parametersText = new wxTextCtrl(this, wxID_ANY);
    grid->Add(parametersText, 1, wxEXPAND | center);
    grid->Add(new wxStaticText(this, wxID_ANY, wxEmptyString), 0, center);
    top->Add(grid, 0, wxEXPAND | wxALL, 5);

    auto* inputBox = new wxStaticBoxSizer(wxVERTICAL, this, "Input Data :");
    inputText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               kMultiLineStyle);
    inputBox->Add(inputText, 1, wxEXPAND | wxALL, 5);
    top->Add(inputBox, 1, wxEXPAND | wxALL, 5);

    outputBox = new wxStaticBoxSizer(wxVERTICAL, this, "Output Data :");
    outputText = NewResultField(this, kMultiLineStyle);
    outputBox->Add(outputText, 1, wxEXPAND | wxALL, 5);
    top->Add(outputBox, 1, wxEXPAND | wxALL, 5);

    // The position of an entry is its KeyOperation value, so this order must match the enum:
    // "Encryption" is entry 2, which is KEY_OP_ENCRYPTION.
    for (const char* operation : {"Signature", "Verification", "Encryption", "Decryption"})
        operationChoice->Append(operation);
    FitChoiceToEntries(operationChoice);
    operationChoice->SetSelection(0);
    // SetSelection sends no event, so the title belonging to the initial Signature entry is set
    // here directly.
    outputBox->GetStaticBox()->SetLabel("Signature Data");

    SetSizer(top);
    Layout();
}
