#include "ui/MyLogWindow.h"

#include "ui/Events.h"

#include <wx/frame.h>
#include <wx/textctrl.h>

namespace {
// While the log frame is shown, records are appended to its text control in
// batches: on idle (the toolkit flushes the active log target then) or when this
// much text is waiting. While it is hidden they wait in memory and are handed
// over in one go when it is shown: the text control's own insertion is what
// costs most per record.
constexpr size_t chunkSize = 256 * 1024;
} // namespace

MyLogWindow::MyLogWindow(wxWindow* parent)
    : wxLogWindow(parent, "Keystead Log Window", false, false), owner(parent)
{
    GetFrame()->Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        if (event.IsShown())
            Flush();
        event.Skip();
    });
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

void MyLogWindow::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info)
{
    if (level == wxLOG_Trace)
        return;
    AppendStamp(static_cast<time_t>(info.timestampMS / 1000));
    if (level == wxLOG_Error || level == wxLOG_FatalError)
        Append(L"Error: ");
    else if (level == wxLOG_Warning)
        Append(L"Warning: ");
    Append(msg);
    Append(wxUniChar(L'\n'));
}

void MyLogWindow::WriteCallRecord(const wxString& text)
{
    AppendStamp(time(nullptr));
    Append(text);
    Append(wxUniChar(L'\n'));
}

void MyLogWindow::AppendStamp(time_t second)
{
    // The toolkit's own formatting stamps each record with strftime; records
    // come in bursts within one second, so the stamp is made once per second.
    if (second != stampSecond)
    {
        stampSecond = second;
        wxLog::TimeStamp(&stamp, stampSecond);
    }
    Append(stamp);
}

template <typename Text>
void MyLogWindow::Append(const Text& text)
{
    if (pending.empty() || pending.back().length() + 256 > chunkSize)
    {
        if (!pending.empty() && GetFrame()->IsShown())
            Flush();
        pending.emplace_back();
        pending.back().reserve(chunkSize);
    }
    pending.back() += text;
}

void MyLogWindow::DoLogTextAtLevel(wxLogLevel level, const wxString& msg)
{
    if (level == wxLOG_Trace)
        return;
    Append(msg);
    Append(wxUniChar(L'\n'));
}

void MyLogWindow::Flush()
{
    if (!pending.empty() && GetFrame()->IsShown())
    {
        if (wxTextCtrl* control = TextControl())
            for (const wxString& chunk : pending)
                control->AppendText(chunk);
        pending.clear();
    }
    wxLogWindow::Flush();
}

wxString MyLogWindow::GetTranscript()
{
    Flush();
    wxTextCtrl* control = TextControl();
    wxString transcript = control ? control->GetValue() : wxString();
    for (const wxString& chunk : pending)
        transcript += chunk;
    return transcript;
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
