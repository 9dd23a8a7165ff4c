/*
 * Sends messages and questions to one replaceable object. CurrentPrompts chooses it anew at each
 * call: the silent one while the silenced flag is set, otherwise the one SetPrompts installed
 * last, or the toolkit's. The flag and the installed object are separate, so silence also covers
 * an implementation installed meanwhile, and ending it brings back whichever is installed then.
 * Neither is guarded by a lock; like the dialogs, they belong to the window's thread.
 */
#include "common/Prompts.h"

#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>

namespace {

// Each box it builds is a local that goes when the method returns. The answer parameters are
// written only after OK, so a cancelled question leaves the caller's value as it was.
class ToolkitPrompts : public Prompts
{
public:
    void Message(wxWindow* parent, const wxString& text, const wxString& caption, long iconStyle) override
    {
        wxMessageDialog box(parent, text, caption, wxOK | iconStyle);
        box.ShowModal();
    }

    bool AskYesNo(wxWindow* parent, const wxString& text, const wxString& caption, long iconStyle) override
    {
        wxMessageDialog box(parent, text, caption, wxYES_NO | iconStyle);
        return box.ShowModal() == wxID_YES;
    }

    int AskYesNoCancel(wxWindow* parent, const wxString& text, const wxString& caption, long iconStyle) override
    {
        wxMessageDialog box(parent, text, caption, wxYES_NO | wxCANCEL | iconStyle);
        // Any result other than Yes or No becomes Cancel, so callers have just three answers to
        // handle.
        switch (box.ShowModal())
        {
        case wxID_YES: return wxID_YES;
        case wxID_NO: return wxID_NO;
        default: return wxID_CANCEL;
        }
    }

    bool AskPassword(wxWindow* parent, const wxString& message, const wxString& caption, wxString& value) override
    {
        wxPasswordEntryDialog box(parent, message, caption);
        if (box.ShowModal() != wxID_OK)
            return false;
        value = box.GetValue();
        return true;
    }

    bool ChooseFile(wxWindow* parent, const FileRequest& r, wxString& path) override
    {
        wxFileDialog box(parent, r.message, r.defaultDir, r.defaultFile, r.wildcard, r.style,
                         wxDefaultPosition, wxDefaultSize, r.name);
        if (box.ShowModal() != wxID_OK)
            return false;
        // GetPath gives a single path, so a request's style must not include wxFD_MULTIPLE.
        path = box.GetPath();
        return true;
    }

    bool ChooseDirectory(wxWindow* parent, const wxString& message, const wxString& start, wxString& path) override
    {
        wxDirDialog box(parent, message, start);
        if (box.ShowModal() != wxID_OK)
            return false;
        path = box.GetPath();
        return true;
    }

    // The dialog stays the caller's, who can still read its controls after it closes.
    int RunDialog(wxDialog& dialog) override { return dialog.ShowModal(); }
};

// Created on first use, so it is ready however early a prompt is asked for. It is returned by
// reference because SetPrompts moves the pointer out and puts another in.
std::unique_ptr<Prompts>& Active()
{
    static std::unique_ptr<Prompts> active = std::make_unique<ToolkitPrompts>();
    return active;
}

// While the program quits: nothing is shown, every question is declined.
class SilentPrompts : public Prompts
{
public:
    void Message(wxWindow*, const wxString&, const wxString&, long) override {}
    bool AskYesNo(wxWindow*, const wxString&, const wxString&, long) override { return false; }
    int AskYesNoCancel(wxWindow*, const wxString&, const wxString&, long) override { return wxID_CANCEL; }
    bool AskPassword(wxWindow*, const wxString&, const wxString&, wxString&) override { return false; }
    bool ChooseFile(wxWindow*, const FileRequest&, wxString&) override { return false; }
    bool ChooseDirectory(wxWindow*, const wxString&, const wxString&, wxString&) override { return false; }
    int RunDialog(wxDialog&) override { return wxID_CANCEL; }
};

// A plain flag, not a count: one SilencePrompts(false) ends the silence however many times it was
// turned on.
bool& Silenced()
{
    static bool silenced = false;
    return silenced;
}

} // namespace

// Call this for each prompt rather than keeping the reference: SetPrompts hands the replaced
// object to its caller, who may destroy it, and a kept reference would also miss a change of the
// silenced flag.
Prompts& CurrentPrompts()
{
    if (Silenced())
    {
        static SilentPrompts silent;
        return silent;
    }
    return *Active();
}

void SilencePrompts(bool on) { Silenced() = on; }

std::unique_ptr<Prompts> SetPrompts(std::unique_ptr<Prompts> prompts)
{
    // Taken out before the new one goes in, as the assignment would otherwise destroy it. Passing
    // the returned pointer to SetPrompts later puts it back.
    std::unique_ptr<Prompts> previous = std::move(Active());
    Active() = prompts ? std::move(prompts) : std::make_unique<ToolkitPrompts>();
    return previous;
}

namespace {
// A message text holds at most 2047 characters; a longer one is cut at its end.
constexpr size_t messageTextMax = 2047;
} // namespace

void ShowWarning(wxWindow* parent, const wxString& text)
{
    // A text of 2050 characters loses its last 3; one of 2047 or fewer passes whole.
    CurrentPrompts().Message(parent, text.Left(messageTextMax), "Warning", wxICON_EXCLAMATION);
}

void ShowError(wxWindow* parent, const wxString& text)
{
    CurrentPrompts().Message(parent, text.Left(messageTextMax), "Error", wxICON_ERROR);
}

void ShowInformation(wxWindow* parent, const wxString& text)
{
    CurrentPrompts().Message(parent, text.Left(messageTextMax), "Information", wxICON_INFORMATION);
}
