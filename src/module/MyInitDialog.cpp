/*
 * Builds a modal form for C_Initialize arguments and hands the choices back through getters that
 * read the controls directly. The constructor lays out the controls, greys the library parameter
 * rows and binds the handlers. The library parameters checkbox then switches those rows on and
 * off, and OK is refused while it is ticked without a configuration directory. ModuleHost reads
 * the getters after the dialog returns wxID_OK, so the dialog object must still exist then.
 */
#include "module/MyInitDialog.h"

#include "cryptoki/InitArgs.h"
#include "common/Prompts.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

MyInitDialog::MyInitDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "C_Initialize parameters", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER)
{
    auto* parameters = new wxStaticBoxSizer(wxVERTICAL, this, "Parameters :");
    wxWindow* box = parameters->GetStaticBox();

    useMutexes = new wxCheckBox(box, wxID_ANY, "Use Keystead mutex functions");
    useMutexes->SetValue(true);
    parameters->Add(useMutexes, 0, wxALL, 5);

    auto* flags = new wxStaticBoxSizer(wxHORIZONTAL, box, "Flags :");
    osLockingOk = new wxCheckBox(flags->GetStaticBox(), wxID_ANY, "CKF_OS_LOCKING_OK");
    osLockingOk->SetValue(true);
    cantCreateThreads = new wxCheckBox(flags->GetStaticBox(), wxID_ANY, "CKF_LIBRARY_CANT_CREATE_OS_THREADS");
    flags->Add(osLockingOk, 0, wxALL, 5);
    flags->Add(cantCreateThreads, 0, wxALL, 5);
    parameters->Add(flags, 0, wxEXPAND | wxALL, 5);

    useNssParameters = new wxCheckBox(box, ID_INIT_USE_NSS_PARAMETERS, "Use librairy parameters (NSS)");
    parameters->Add(useNssParameters, 0, wxALL, 5);

    auto* grid = new wxFlexGridSizer(5, 3, 5, 5);
    grid->AddGrowableCol(1);
    // Each row index must be used once, from 0 to 4, because EnableParameters dereferences all
    // five labels. A row without a third control still gets an empty spacer: the grid fills cell
    // by cell, so a missing cell would pull the next label into column 2.
    auto addRow = [&](int row, const wxString& label, wxWindow* field, wxWindow* third) {
        parameterLabels[row] = new wxStaticText(box, wxID_ANY, label);
        grid->Add(parameterLabels[row], 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(field, 1, wxEXPAND);
        if (third)
            grid->Add(third, 0);
        else
            grid->AddSpacer(0);
    };
    configDir = new wxTextCtrl(box, wxID_ANY);
    browse = new wxButton(box, ID_INIT_BROWSE, "Browse");
    secmod = new wxTextCtrl(box, wxID_ANY);
    certPrefix = new wxTextCtrl(box, wxID_ANY);
    keyPrefix = new wxTextCtrl(box, wxID_ANY);
    readOnly = new wxCheckBox(box, ID_INIT_READ_ONLY, "readOnly");
    addRow(0, "configDir :", configDir, browse);
    addRow(1, "secmod :", secmod, nullptr);
    addRow(2, "certPrefix :", certPrefix, nullptr);
    addRow(3, "keyPrefix :", keyPrefix, nullptr);
    addRow(4, "Flags :", readOnly, nullptr);
    parameters->Add(grid, 1, wxEXPAND | wxALL, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    // This identifier is not wxID_OK, so wxDialog's standard handling doesn't close the dialog and
    // OnOk decides. Cancel keeps the standard identifier and needs no handler here.
    buttons->Add(new wxButton(this, ID_INIT_OK, "OK"), 0, wxALL, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxALL, 5);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(parameters, 1, wxEXPAND | wxALL, 5);
    column->Add(buttons, 0, wxEXPAND);
    SetSizerAndFit(column);

    // Matches the unticked checkbox, since no event fires for its initial state. It must follow
    // the addRow calls, which set the label pointers.
    EnableParameters(false);
    Bind(wxEVT_CHECKBOX, &MyInitDialog::OnUseNssParameters, this, ID_INIT_USE_NSS_PARAMETERS);
    Bind(wxEVT_BUTTON, &MyInitDialog::OnBrowse, this, ID_INIT_BROWSE);
    Bind(wxEVT_BUTTON, &MyInitDialog::OnOk, this, ID_INIT_OK);
}

void MyInitDialog::EnableParameters(bool enable)
{
    for (wxStaticText* label : parameterLabels)
        label->Enable(enable);
    configDir->Enable(enable);
    browse->Enable(enable);
    secmod->Enable(enable);
    certPrefix->Enable(enable);
    keyPrefix->Enable(enable);
    readOnly->Enable(enable);
}

void MyInitDialog::OnUseNssParameters(wxCommandEvent& event)
{
    EnableParameters(event.IsChecked());
}

void MyInitDialog::OnBrowse(wxCommandEvent&)
{
    wxString path;
    // A false result leaves the directory already typed untouched.
    if (CurrentPrompts().ChooseDirectory(this, "Choose the configuration directory", wxString(), path))
        configDir->SetValue(path);
}

void MyInitDialog::OnOk(wxCommandEvent&)
{
    // Only configDir is mandatory; the prefixes and secmod may stay empty. Returning early keeps
    // the dialog open with its entries.
    if (UseLibraryParameters() && configDir->GetValue().empty())
    {
        CurrentPrompts().Message(this, "No configuration directory specified", "Warning", wxICON_EXCLAMATION);
        return;
    }
    // EndModal only applies to a dialog in its modal loop; one driven without it
    // (scripted) just records the result and hides.
    if (IsModal())
        EndModal(wxID_OK);
    else
    {
        SetReturnCode(wxID_OK);
        Hide();
    }
}

bool MyInitDialog::UseMutexFunctions() const { return useMutexes->GetValue(); }
bool MyInitDialog::OsLockingOk() const { return osLockingOk->GetValue(); }
bool MyInitDialog::LibraryCantCreateOsThreads() const { return cantCreateThreads->GetValue(); }
bool MyInitDialog::UseLibraryParameters() const { return useNssParameters->GetValue(); }

wxString MyInitDialog::ParameterText() const
{
    // Text left in the greyed fields is ignored once the checkbox is cleared.
    if (!UseLibraryParameters())
        return wxString();
    // The order differs from the rows on screen: secmod is the second row but the fourth argument.
    // All four are strings, so a swap would still compile.
    return BuildNssParameters(configDir->GetValue(), certPrefix->GetValue(), keyPrefix->GetValue(),
                              secmod->GetValue(), readOnly->GetValue());
}
