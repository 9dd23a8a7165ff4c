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

// Appends wide text as UTF-8: the transcript waits in memory in the encoding the
// text control takes, a quarter of the size of wide characters.
void AppendUtf8(std::string& out, const wxString& text)
{
    const wchar_t* in = text.wc_str();
    const size_t length = text.length();
    const size_t start = out.size();
    out.resize(start + 4 * length);
    char* d = &out[start];
    for (size_t i = 0; i < length; ++i)
    {
        const wxUint32 c = static_cast<wxUint32>(in[i]);
        if (c < 0x80)
        {
            *d++ = static_cast<char>(c);
        }
        else if (c < 0x800)
        {
            *d++ = static_cast<char>(0xC0 | (c >> 6));
            *d++ = static_cast<char>(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            *d++ = static_cast<char>(0xE0 | (c >> 12));
            *d++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *d++ = static_cast<char>(0x80 | (c & 0x3F));
        }
        else
        {
            *d++ = static_cast<char>(0xF0 | (c >> 18));
            *d++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *d++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *d++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out.resize(static_cast<size_t>(d - out.data()));
}
} // namespace

MyLogWindow::MyLogWindow(wxWindow* parent)
    : wxLogWindow(parent, "Keystead Log Window", false, false), CallRecordSink(this), owner(parent)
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
        Chunk().append("Error: ");
    else if (level == wxLOG_Warning)
        Chunk().append("Warning: ");
    AppendUtf8(Chunk(), msg);
    Chunk().push_back('\n');
}

void MyLogWindow::WriteCallRecord(const wxString& text)
{
    AppendStamp(time(nullptr));
    AppendUtf8(Chunk(), text);
    Chunk().push_back('\n');
}

void MyLogWindow::AppendStamp(time_t second)
{
    // The toolkit's own formatting stamps each record with strftime; records
    // come in bursts within one second, so the stamp is made once per second.
    if (second != stampSecond)
    {
        stampSecond = second;
        wxString text;
        wxLog::TimeStamp(&text, stampSecond);
        stamp.clear();
        AppendUtf8(stamp, text);
    }
    Chunk().append(stamp);
}

std::string& MyLogWindow::Chunk()
{
    if (pending.empty() || pending.back().length() + 4096 > chunkSize)
    {
        if (!pending.empty() && GetFrame()->IsShown())
            Flush();
        pending.emplace_back();
        pending.back().reserve(chunkSize);
    }
    return pending.back();
}

void MyLogWindow::DoLogTextAtLevel(wxLogLevel level, const wxString& msg)
{
    if (level == wxLOG_Trace)
        return;
    AppendUtf8(Chunk(), msg);
    Chunk().push_back('\n');
}

void MyLogWindow::Flush()
{
    if (!pending.empty() && GetFrame()->IsShown())
    {
        if (wxTextCtrl* control = TextControl())
            for (const std::string& chunk : pending)
                control->AppendText(wxString::FromUTF8(chunk.data(), chunk.size()));
        pending.clear();
    }
    wxLogWindow::Flush();
}

wxString MyLogWindow::GetTranscript()
{
    Flush();
    wxTextCtrl* control = TextControl();
    wxString transcript = control ? control->GetValue() : wxString();
    for (const std::string& chunk : pending)
        transcript += wxString::FromUTF8(chunk.data(), chunk.size());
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
