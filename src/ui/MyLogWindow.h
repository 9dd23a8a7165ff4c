// The log window: the toolkit's log frame, hidden at start, that receives every
// verbose record. Closing it only hides it, so the transcript survives.
#pragma once

#include <wx/log.h>
#include <wx/string.h>

class wxTextCtrl;

class MyLogWindow : public wxLogWindow
{
public:
    explicit MyLogWindow(wxWindow* parent);
    ~MyLogWindow() override;

    // The transcript as shown, records not yet handed to the text control included.
    wxString GetTranscript();
    // Hands the buffered records to the text control now.
    void Flush() override;

protected:
    bool OnFrameClose(wxFrame* frame) override;
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override;

private:
    wxTextCtrl* TextControl();

    wxWindow* owner;
    wxString pending;      // records waiting to be appended in one batch
    wxTextCtrl* text = nullptr;
};
