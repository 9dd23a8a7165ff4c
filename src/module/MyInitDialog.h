// "C_Initialize parameters": locking callbacks, the two standard flags and the
// NSS-style library parameter text for "Initialize With Arguments".
#pragma once

#include <wx/dialog.h>

class wxCheckBox;
class wxTextCtrl;
class wxButton;
class wxStaticText;

enum
{
    ID_INIT_USE_NSS_PARAMETERS = 7065,
    ID_INIT_BROWSE = 7066,
    ID_INIT_READ_ONLY = 7067,
    ID_INIT_OK = 7068,
};

class MyInitDialog : public wxDialog
{
public:
    explicit MyInitDialog(wxWindow* parent);

    bool UseMutexFunctions() const;
    bool OsLockingOk() const;
    bool LibraryCantCreateOsThreads() const;
    bool UseLibraryParameters() const;
    // The NSS parameter text (backslashes turned into slashes), empty when
    // "Use librairy parameters (NSS)" is unchecked.
    wxString ParameterText() const;

    wxCheckBox* useMutexes;
    wxCheckBox* osLockingOk;
    wxCheckBox* cantCreateThreads;
    wxCheckBox* useNssParameters;
    wxTextCtrl* configDir;
    wxButton* browse;
    wxTextCtrl* secmod;
    wxTextCtrl* certPrefix;
    wxTextCtrl* keyPrefix;
    wxCheckBox* readOnly;

private:
    void OnUseNssParameters(wxCommandEvent& event);
    void OnBrowse(wxCommandEvent& event);
    void OnOk(wxCommandEvent& event);
    void EnableParameters(bool enable);

    wxStaticText* parameterLabels[5];
};
