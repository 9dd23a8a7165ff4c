#include "ui/MyLogWindow.h"

#include "ui/Events.h"

#include <wx/frame.h>
#include <wx/textctrl.h>

namespace {
// Records are appended to the text control in batches: on idle (the toolkit
// flushes the active log target then) or when this much text is waiting. One
// append per batch keeps logging cheap as the transcript grows.
constexpr size_t flushThreshold = 256 * 1024;
} // namespace

MyLogWindow::MyLogWindow(wxWindow* parent)
    : wxLogWindow(parent, "Keystead Log Window", false, false), owner(parent)
{
}

MyLogWindow::~MyLogWindow() = default;

wxTextCtrl* MyLogWindow::TextControl()
{
    if (!text)
    {
        for (wxWindow* child : GetFrame()->GetChildren())
            if ((text = wxDynamicCast(child, wxTextCtrl)) != nullptr)
                break;
    }
    return text;
}

void MyLogWindow::DoLogTextAtLevel(wxLogLevel level, const wxString& msg)
{
    if (level == wxLOG_Trace)
        return;
    pending += msg;
    pending += '\n';
    if (pending.length() >= flushThreshold)
        Flush();
}

void MyLogWindow::Flush()
{
    if (!pending.empty())
    {
        if (wxTextCtrl* control = TextControl())
            control->AppendText(pending);
        pending.clear();
    }
    wxLogWindow::Flush();
}

wxString MyLogWindow::GetTranscript()
{
    Flush();
    wxTextCtrl* control = TextControl();
    return control ? control->GetValue() : wxString();
}

bool MyLogWindow::OnFrameClose(wxFrame* frame)
{
    // Keep the frame and its transcript: hide it and tell the main window, which
    // unchecks its "Log Window" item.
    frame->Hide();
    if (owner)
        wxQueueEvent(owner, new wxCommandEvent(EVT_LOG_WINDOW_CLOSED));
    return false;
}
