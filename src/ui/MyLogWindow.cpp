#include "ui/MyLogWindow.h"

#include "ui/Events.h"

#include <wx/frame.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstring>

namespace {
// While the log frame is shown, records are appended to its text control in
// batches: on idle (the toolkit flushes the active log target then) or when this
// much text is waiting. While it is hidden they wait in memory and are handed
// over in one go when it is shown: the text control's own insertion is what
// costs most per record.
constexpr size_t chunkSize = 256 * 1024;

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
        Append("Error: ", 7);
    else if (level == wxLOG_Warning)
        Append("Warning: ", 9);
    AppendUtf8(msg);
    Append("\n", 1);
}

void MyLogWindow::WriteCallRecord(const wxString& text)
{
    AppendStamp(time(nullptr));
    AppendUtf8(text);
    Append("\n", 1);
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
        stamp = text.utf8_string();
    }
    Append(stamp.data(), stamp.size());
}

char* MyLogWindow::Reserve(size_t bytes)
{
    if (pending.empty() || pending.back().capacity - pending.back().used < bytes)
    {
        if (!pending.empty() && GetFrame()->IsShown())
            Flush();
        Chunk chunk;
        chunk.capacity = std::max(chunkSize, bytes);
        chunk.data.reset(new char[chunk.capacity]);
        pending.push_back(std::move(chunk));
    }
    return pending.back().data.get() + pending.back().used;
}

void MyLogWindow::Commit(const char* end)
{
    pending.back().used = static_cast<size_t>(end - pending.back().data.get());
}

void MyLogWindow::Append(const char* bytes, size_t length)
{
    char* d = Reserve(length);
    std::memcpy(d, bytes, length);
    Commit(d + length);
}

void MyLogWindow::AppendUtf8(const wxString& text)
{
    const wchar_t* in = text.wc_str();
    const size_t length = text.length();
    char* d = Reserve(4 * length);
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
    Commit(d);
}

void MyLogWindow::DoLogTextAtLevel(wxLogLevel level, const wxString& msg)
{
    if (level == wxLOG_Trace)
        return;
    AppendUtf8(msg);
    Append("\n", 1);
}

void MyLogWindow::Flush()
{
    if (!pending.empty() && GetFrame()->IsShown())
    {
        if (wxTextCtrl* control = TextControl())
            for (const Chunk& chunk : pending)
                control->AppendText(wxString::FromUTF8(chunk.data.get(), chunk.used));
        pending.clear();
    }
    wxLogWindow::Flush();
}

wxString MyLogWindow::GetTranscript()
{
    Flush();
    wxTextCtrl* control = TextControl();
    wxString transcript = control ? control->GetValue() : wxString();
    for (const Chunk& chunk : pending)
        transcript += wxString::FromUTF8(chunk.data.get(), chunk.used);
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
