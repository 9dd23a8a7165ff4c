/*
 * Builds the controls of the page: a row for seeding, a separating line, and a box with the
 * length, the file option, the result field and the save button. The controls are stored in
 * members so that other code can read the input and show the result, and the buttons and the file
 * option have ids for their events.
 */
#include "operations/RandomPage.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "common/Ids.h"
#include "common/PageLayout.h"

RandomPage::RandomPage(wxWindow* parent) : ScrolledPage(parent)
{
    const int center = wxALIGN_CENTER_VERTICAL;
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* seedRow = new wxBoxSizer(wxHORIZONTAL);
    seedRow->Add(new wxStaticText(this, wxID_ANY, "Seed value :"), 0, center | wxALL, 5);
    seedText = new wxTextCtrl(this, wxID_ANY);
    seedRow->Add(seedText, 1, center | wxALL, 5);
    seedButton = new wxButton(this, ID_SEED_RANDOM, "Seed Random");
    seedRow->Add(seedButton, 0, center | wxALL, 5);
    top->Add(seedRow, 0, wxEXPAND);

    top->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxALL, 5);

    auto* randomBox = new wxStaticBoxSizer(wxVERTICAL, this, "Random Bytes Generation :");
    auto* lengthRow = new wxBoxSizer(wxHORIZONTAL);
    lengthRow->Add(new wxStaticText(this, wxID_ANY, "Random length:"), 0, center | wxALL, 5);
    lengthText = new wxTextCtrl(this, wxID_ANY);
    lengthRow->Add(lengthText, 0, center | wxALL, 5);
    generateButton = new wxButton(this, ID_GENERATE_RANDOM, "Generate");
    lengthRow->Add(generateButton, 0, center | wxALL, 5);
    // Rows are added with proportion 0 and keep their height; the result field and the box around
    // it have proportion 1, so extra window height goes to the generated bytes.
    randomBox->Add(lengthRow, 0, wxEXPAND);
    saveInFileOnlyCheck = new wxCheckBox(this, ID_SAVE_RANDOM_IN_FILE_ONLY, "Save random bytes in file only");
    randomBox->Add(saveInFileOnlyCheck, 0, wxALL, 5);
    randomResult = NewResultField(this, kMultiLineStyle);
    randomBox->Add(randomResult, 1, wxEXPAND | wxALL, 5);
    auto* saveRow = new wxBoxSizer(wxHORIZONTAL);
    saveToFileButton = new wxButton(this, ID_SAVE_RANDOM_TO_FILE, "Save to file");
    AddRightAlignedRow(saveRow, {saveToFileButton});
    randomBox->Add(saveRow, 0, wxEXPAND);
    top->Add(randomBox, 1, wxEXPAND | wxALL, 5);

    SetSizer(top);
    Layout();
}
