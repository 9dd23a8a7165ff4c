#include "ui/MyLogWindow.h"

#include "common/Events.h"
#include "common/Ids.h"
#include "ui/LogView.h"
#include "common/Prompts.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/file.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/thread.h>

#include <algorithm>

namespace {
// The identifier of the item of the frame's first menu with that label, or wxID_NONE.
int FindMenuItem(wxMenu* menu, const wxString& label, size_t* position = nullptr)
{
    for (size_t i = 0; i < menu->GetMenuItemCount(); ++i)
    {
        wxMenuItem* item = menu->FindItemByPosition(i);
        if (!item->IsSeparator() && item->GetItemLabelText() == label)
        {
            if (position)
                *position = i;
            return item->GetId();
        }
    }
    return wxID_NONE;
}
} // namespace

MyLogWindow::MyLogWindow(wxWindow* parent)
    : wxLogWindow(parent, "Keystead Log Window", false, false), CallRecordSink(this), owner(parent)
{
    wxFrame* frame = GetFrame();
    // The toolkit's text control would copy every record again; it stays hidden
    // and empty, and the view takes its place.
    for (wxWindow* child : frame->GetChildren())
        if (child->IsKindOf(wxCLASSINFO(wxTextCtrl)))
            child->Hide();
    view = new LogView(frame, store);
    findBar = new LogFindBar(frame, view);
    findBar->Hide();
    // The call statistics open from here too: the main window's LOG menu command.
    statisticsButton = new wxButton(frame, wxID_ANY, "Call Statistics");
    statisticsButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (owner)
            wxQueueEvent(owner, new wxCommandEvent(wxEVT_MENU, ID_CALL_STATISTICS));
    });
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(statisticsButton, 0, wxALL, 4);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(view, 1, wxEXPAND);
    sizer->Add(findBar, 0, wxEXPAND | wxTOP | wxBOTTOM, 2);
    sizer->Add(buttons, 0, wxEXPAND);
    frame->SetSizer(sizer);
    // The toolkit's log frame would open at its default 400x250, which cuts the
    // call lines; it opens at 800x500, or the screen's work area when smaller.
    const wxRect area = wxDisplay(frame).GetClientArea();
    frame->SetSize(wxSize(std::min(800, area.width), std::min(500, area.height)));

    // The "&Log" menu's Save As and Clear act on the store; "Failures only"
    // follows Clear.
    if (wxMenuBar* bar = frame->GetMenuBar(); bar && bar->GetMenuCount() > 0)
    {
        wxMenu* menu = bar->GetMenu(0);
        size_t clearPosition = 0;
        const int saveId = FindMenuItem(menu, "Save As...");
        const int clearId = FindMenuItem(menu, "Clear", &clearPosition);
        failuresOnlyId = wxWindow::NewControlId();
        menu->InsertCheckItem(clearId != wxID_NONE ? clearPosition + 1 : 0, failuresOnlyId, "&Failures only",
                              "Show only the calls that failed");
        if (saveId != wxID_NONE)
            frame->Bind(wxEVT_MENU, [this](wxCommandEvent&) { SaveAs(); }, saveId);
        if (clearId != wxID_NONE)
            frame->Bind(wxEVT_MENU, [this](wxCommandEvent&) { Clear(); }, clearId);
        frame->Bind(wxEVT_MENU, [this](wxCommandEvent& event) { ShowFailuresOnly(event.IsChecked()); },
                    failuresOnlyId);
    }
    frame->Bind(wxEVT_CHAR_HOOK, &MyLogWindow::OnCharHook, this);
    frame->Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        if (event.IsShown())
        {
            SettleCallRecords();
            view->Sync();
        }
        event.Skip();
    });
}

MyLogWindow::~MyLogWindow()
{
    SettleCallRecords();
    // The view reads the store, which goes before the frame does.
    if (findBar)
        findBar->Destroy();
    if (view)
        view->Destroy();
    findBar = nullptr;
    view = nullptr;
}

const std::string& MyLogWindow::Stamp(time_t second)
{
    // The toolkit stamps each record with strftime; records come in bursts
    // within one second, so the stamp is made once per second.
    if (second != stampSecond)
    {
        stampSecond = second;
        wxString text;
        wxLog::TimeStamp(&text, stampSecond);
        stamp = text.utf8_string();
    }
    return stamp;
}

void MyLogWindow::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info)
{
    if (level == wxLOG_Trace)
        return;
    // The call layer's records made before this one go first.
    SettleCallRecords();
    const std::string& stamped = Stamp(static_cast<time_t>(info.timestampMS / 1000));
    if (level == wxLOG_Error || level == wxLOG_FatalError || level == wxLOG_Warning)
    {
        prefix = stamped;
        prefix += level == wxLOG_Warning ? "Warning: " : "Error: ";
        store.Append(prefix, msg);
        return;
    }
    store.Append(stamped, msg);
}

void MyLogWindow::WriteCallRecord(const wxString& text)
{
    if (!wxThread::IsMain())
    {
        // Only the GUI thread touches the store; the toolkit hands records of
        // other threads over to it.
        wxLog::OnLog(wxLOG_Info, text, wxLogRecordInfo(__FILE__, __LINE__, "CCryptoki", wxLOG_COMPONENT));
        return;
    }
    SettleCallRecords();
    store.Append(Stamp(time(nullptr)), text);
}

void MyLogWindow::WriteCallRecordUtf8(std::string_view text)
{
    if (!wxThread::IsMain())
    {
        wxLog::OnLog(wxLOG_Info, wxString::FromUTF8(text.data(), text.size()),
                     wxLogRecordInfo(__FILE__, __LINE__, "CCryptoki", wxLOG_COMPONENT));
        return;
    }
    SettleCallRecords();
    store.AppendUtf8(Stamp(time(nullptr)), text);
}

void MyLogWindow::WriteStagedCallRecordUtf8(time_t second, std::string_view text)
{
    store.AppendUtf8(Stamp(second), text);
}

void MyLogWindow::DoLogTextAtLevel(wxLogLevel level, const wxString& msg)
{
    if (level == wxLOG_Trace)
        return;
    SettleCallRecords();
    store.Append(std::string_view(), msg);
}

void MyLogWindow::Flush()
{
    SettleCallRecords();
    if (view && GetFrame()->IsShown())
        view->Sync();
    wxLogWindow::Flush();
}

wxString MyLogWindow::GetTranscript()
{
    SettleCallRecords();
    const std::string text = store.Text();
    return wxString::FromUTF8(text.data(), text.size());
}

void MyLogWindow::SaveAs()
{
    wxFrame* frame = GetFrame();
    FileRequest request;
    request.message = "Save log file";
    request.defaultFile = "log.txt";
    request.wildcard = "*.txt";
    request.style = wxFD_SAVE;
    wxString path;
    if (!CurrentPrompts().ChooseFile(frame, request, path) || path.empty())
        return;
    bool append = false;
    if (wxFileName::FileExists(path))
        append = CurrentPrompts().AskYesNo(
            frame, wxString::Format("Append log to file '%s' (choosing [No] will overwrite it)?", path), "Question",
            wxICON_QUESTION);
    SettleCallRecords();
    wxFile file;
    bool ok = append ? file.Open(path, wxFile::write_append) : file.Create(path, true);
    ok = ok && store.ForEachChunk([&file](const char* data, size_t size) { return file.Write(data, size) == size; });
    ok = file.Close() && ok;
    if (!ok)
        wxLogError("%s", "Can't save log contents to file.");
    else if (frame->GetStatusBar())
        frame->SetStatusText(wxString::Format("Log saved to the file '%s'.", path));
}

void MyLogWindow::Clear()
{
    SettleCallRecords();
    store.Clear();
    view->Reset();
}

void MyLogWindow::ShowFailuresOnly(bool on)
{
    SettleCallRecords();
    if (wxMenuBar* bar = GetFrame()->GetMenuBar())
        if (wxMenuItem* item = bar->FindItem(failuresOnlyId))
            item->Check(on);
    view->SetFailuresOnly(on);
}

void MyLogWindow::OnCharHook(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    // Keys act on the records made so far.
    SettleCallRecords();
    if (event.ControlDown() && (key == 'F' || key == 'f'))
    {
        findBar->Open();
        return;
    }
    if (key == WXK_F3)
    {
        if (findBar->Field()->IsEmpty())
            findBar->Open();
        else
            findBar->FindNext(!event.ShiftDown());
        return;
    }
    event.Skip();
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
