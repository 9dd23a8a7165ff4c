// The one door to the user: message boxes, questions, the password box, file and
// directory dialogs and modal dialogs all go through the active Prompts object.
// The default shows the toolkit's dialogs; tests install a scripted one.
#pragma once

#include <memory>
#include <wx/string.h>

class wxWindow;
class wxDialog;

struct FileRequest
{
    wxString message;
    wxString defaultDir;
    wxString defaultFile;
    wxString wildcard;
    long style = 0;              // wxFD_OPEN, wxFD_SAVE, wxFD_FILE_MUST_EXIST, ...
    wxString name = "filedlg";
};

class Prompts
{
public:
    virtual ~Prompts() = default;

    // Modal box with one OK button; iconStyle is wxICON_WARNING, wxICON_ERROR or
    // wxICON_INFORMATION.
    virtual void Message(wxWindow* parent, const wxString& text, const wxString& caption, long iconStyle) = 0;
    // Yes/No question; true for Yes. iconStyle as for Message (0: the toolkit's default).
    virtual bool AskYesNo(wxWindow* parent, const wxString& text, const wxString& caption, long iconStyle) = 0;
    // Yes/No/Cancel question; answers wxID_YES, wxID_NO or wxID_CANCEL.
    virtual int AskYesNoCancel(wxWindow* parent, const wxString& text, const wxString& caption, long iconStyle) = 0;
    // Password entry box; false when cancelled.
    virtual bool AskPassword(wxWindow* parent, const wxString& message, const wxString& caption, wxString& value) = 0;
    // File dialog; false when cancelled, otherwise the chosen path.
    virtual bool ChooseFile(wxWindow* parent, const FileRequest& request, wxString& path) = 0;
    // Directory dialog; false when cancelled.
    virtual bool ChooseDirectory(wxWindow* parent, const wxString& message, const wxString& start, wxString& path) = 0;
    // Runs a dialog of the system's own modally and returns its result code.
    virtual int RunDialog(wxDialog& dialog) = 0;
};

// The active implementation (the toolkit's dialogs unless a test installed another).
Prompts& CurrentPrompts();
// While on, nothing is shown and every question is declined (the program is
// quitting in the middle of a command).
void SilencePrompts(bool on);
// Installs an implementation; returns the previous one. Null restores the default.
std::unique_ptr<Prompts> SetPrompts(std::unique_ptr<Prompts> prompts);

// The three message boxes; a text longer than 2047 characters is cut at its end.
void ShowWarning(wxWindow* parent, const wxString& text);
void ShowError(wxWindow* parent, const wxString& text);
void ShowInformation(wxWindow* parent, const wxString& text);
