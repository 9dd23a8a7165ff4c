/*
 * Runs the self-test on the current session and shows its outcome in a report window. The menu
 * command checks for a session and a login, then hands the engine a progress window, whose Step is
 * called back during the run and can ask it to stop. The finished report is copied into the report
 * window, which is created on the first run, hidden when closed and refilled on later runs. Saving
 * writes that copy, so it matches what the table shows.
 */
#include "operations/SelfTestCommands.h"

#include "common/BusyCursor.h"
#include "common/Contrast.h"
#include "common/FileWrite.h"
#include "common/FrameServices.h"
#include "common/Ids.h"
#include "common/Prompts.h"
#include "cryptoki/CryptokiObject.h"
#include "sessions/SessionData.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/filedlg.h>
#include <wx/panel.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

namespace
{
// The progress window as the engine's progress: one step per check.
class ProgressWindow : public SelfTestProgress
{
public:
    // The observer is held by reference, so it must outlive this window; it may be empty, which
    // Step checks before calling it.
    ProgressWindow(wxWindow* parent, std::function<bool(size_t, size_t, const wxString&)>& observer)
        : dialog("Self-Test", "Listing the token's mechanisms...", 100, parent,
                 wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_ELAPSED_TIME | wxPD_AUTO_HIDE),
          observer(observer)
    {
    }

    // Returns false to ask the engine to stop, either because the user cancelled or because the
    // observer declined.
    bool Step(size_t done, size_t total, const std::string& check) override
    {
        // With no checks counted yet there is no valid range to set, so the initial listing
        // message stays.
        if (total == 0)
            return true;
        // The range must follow the total before Update is called, as a position beyond the range
        // is invalid: with 250 checks, step 150 would not fit the initial range of 100.
        if (static_cast<int>(total) != dialog.GetRange())
            dialog.SetRange(static_cast<int>(total));
        // The count of finished checks starts at 0 while the text counts from 1: done 0 of 3 reads
        // "Check 1 of 3". When done equals total there is no next check to name, and reaching the
        // end of the range hides the dialog.
        const wxString message =
            done < total ? wxString::Format("Check %zu of %zu: %s", done + 1, total, wxString::FromUTF8(check))
                         : wxString("Done");
        bool go = dialog.Update(static_cast<int>(done), message);
        // The observer is asked only while the user hasn't cancelled, so it can stop a run but not
        // revive one.
        if (go && observer && !observer(done, total, message))
            go = false;
        return go;
    }

private:
    wxProgressDialog dialog;
    std::function<bool(size_t, size_t, const wxString&)>& observer;
};
} // namespace

SelfTestReportWindow::SelfTestReportWindow(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, "Self-Test Report", wxDefaultPosition, wxSize(661, 480),
              wxDEFAULT_FRAME_STYLE | wxFRAME_FLOAT_ON_PARENT)
{
    auto* panel = new wxPanel(this);
    heading = new wxStaticText(panel, wxID_ANY, wxString());
    summary = new wxStaticText(panel, wxID_ANY, wxString());
    table = new wxListCtrl(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL);
    const struct
    {
        const char* title;
        int width;
        wxListColumnFormat format;
    } columns[] = {{"Result", 100, wxLIST_FORMAT_LEFT},  {"Mechanism", 165, wxLIST_FORMAT_LEFT},
                   {"Check", 300, wxLIST_FORMAT_LEFT},   {"Time (ms)", 70, wxLIST_FORMAT_RIGHT},
                   {"Details", 300, wxLIST_FORMAT_LEFT}};
    // Widths are given in device-independent pixels and scaled to the display. The column order
    // here fixes the column numbers that Show fills.
    for (const auto& c : columns)
        table->AppendColumn(c.title, c.format, FromDIP(c.width));
    saveButton = new wxButton(panel, wxID_ANY, "Save...");
    auto* close = new wxButton(panel, wxID_CLOSE, "Close");
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(saveButton, 0, wxRIGHT, 6);
    buttons->Add(close);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(heading, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 6);
    sizer->Add(summary, 0, wxEXPAND | wxALL, 6);
    sizer->Add(table, 1, wxEXPAND | wxLEFT | wxRIGHT, 6);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, 6);
    panel->SetSizer(sizer);
    saveButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Save(); });
    close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Hide(); });
    // An ordinary close only hides the window, keeping it and its report for the next run. A close
    // that can't be vetoed is passed on, so that the default handling destroys the window.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        if (!event.CanVeto())
        {
            event.Skip();
            return;
        }
        Hide();
    });
}

// The cancellation and error sentences are appended independently, so a run that ended early still
// shows the counts of the checks it reached.
wxString SelfTestReportWindow::SummaryText(const SelfTestReport& report)
{
    wxString line = wxString::Format("%zu checks: %zu passed, %zu failed, %zu not supported, %zu skipped.",
                                     report.checks.size(), report.Count(CheckResult::Passed),
                                     report.Count(CheckResult::Failed), report.Count(CheckResult::NotSupported),
                                     report.Count(CheckResult::Skipped));
    if (report.cancelled)
        line += " Cancelled before the end.";
    if (!report.error.empty())
        line += " The self-test could not run: " + wxString::FromUTF8(report.error) + ".";
    return line;
}

void SelfTestReportWindow::Show(const SelfTestReport& shown)
{
    // The window keeps its own copy, since the caller's report may be gone by the time the user
    // presses Save.
    report = shown;
    heading->SetLabel(wxString::FromUTF8(report.manufacturer + " \u2014 " + report.libraryDescription + " " +
                                         report.libraryVersion + ", token \"" + report.tokenLabel + "\" (slot " +
                                         std::to_string(report.slot) + ")"));
    summary->SetLabel(SummaryText(report));
    // Rows of an earlier run are removed first; otherwise the new ones would be inserted among
    // them.
    table->DeleteAllItems();
    // Red that stays readable on the theme's background, light or dark.
    const wxColour failed = ReadableOn(wxColour(200, 0, 0), table->GetBackgroundColour());
    for (size_t i = 0; i < report.checks.size(); ++i)
    {
        const SelfTestCheck& c = report.checks[i];
        const long row = table->InsertItem(static_cast<long>(i), CheckResultText(c.result));
        table->SetItem(row, 1, c.mechanism.empty() ? wxString("-") : wxString::FromUTF8(c.mechanism));
        table->SetItem(row, 2, wxString::FromUTF8(c.name));
        // A time is shown just for checks that passed or failed; for other results the cell stays
        // blank rather than showing a number that means nothing.
        table->SetItem(row, 3, c.result == CheckResult::Passed || c.result == CheckResult::Failed
                                   ? wxString::Format("%.3f", c.milliseconds)
                                   : wxString());
        std::string details = c.detail;
        // One of the two values is enough to add the pair. With detail "mismatch", expected "0A"
        // and actual "0B", the cell reads "mismatch (expected 0A, actual 0B)".
        if (!c.expected.empty() || !c.actual.empty())
            details += " (expected " + c.expected + ", actual " + c.actual + ")";
        table->SetItem(row, 4, wxString::FromUTF8(details));
        if (c.result == CheckResult::Failed)
            table->SetItemTextColour(row, failed);
    }
    // The panel is the frame's first child. Its layout is redone because the new label texts may
    // need a different size.
    GetChildren().front()->Layout();
    // A window that is already open stays where the user put it.
    if (!IsShown())
        CentreOnParent();
    // Qualified to reach the frame's own Show instead of the overload taking a report.
    wxFrame::Show();
    Raise();
}

void SelfTestReportWindow::Save()
{
    FileRequest request;
    request.message = "Save the self-test report";
    request.defaultFile = "self-test.md";
    request.wildcard = "Markdown files (*.md)|*.md|JSON files (*.json)|*.json";
    request.style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    wxString path;
    if (!CurrentPrompts().ChooseFile(this, request, path) || path.empty())
        return;
    // The extension decides the format, whatever filter was chosen: "Report.JSON" gives JSON,
    // while a name with another extension or none gives Markdown.
    const std::string content = path.Lower().EndsWith(".json") ? report.Json() : report.Markdown();
    if (!WriteWholeFile(path, content.data(), content.size()))
        ShowError(this, "Can't save the self-test report to the file '" + path + "'.");
}

SelfTestCommands::SelfTestCommands(FrameServices& frame_) : frame(frame_) {}

SelfTestCommands::~SelfTestCommands() = default;

void SelfTestCommands::Connect(wxEvtHandler& handler)
{
    handler.Bind(wxEVT_MENU, &SelfTestCommands::OnSelfTest, this, ID_SELF_TEST);
}

void SelfTestCommands::OnSelfTest(wxCommandEvent&)
{
    CSessionsListItemData* current = RequireModuleAndSession(frame);
    if (!current)
        return;
    // Slot and handle are copied here, so the list item isn't read again once the run has started.
    const CK_SLOT_ID slot = current->slotID;
    const CK_SESSION_HANDLE session = current->sessionHandle;
    CCryptoki& ck = frame.Cryptoki();

    // Private keys need the user's login on a token that asks for one.
    CK_TOKEN_INFO token{};
    CK_SESSION_INFO info{};
    // The warning needs both queries to succeed; if either fails, the self-test goes ahead. Only
    // the two public states are turned away, whether the session is read-only or read-write.
    if (ck.C_GetTokenInfo(slot, &token) == CKR_OK && (token.flags & CKF_LOGIN_REQUIRED) &&
        ck.C_GetSessionInfo(session, &info) == CKR_OK &&
        (info.state == CKS_RO_PUBLIC_SESSION || info.state == CKS_RW_PUBLIC_SESSION))
    {
        ShowWarning(frame.Window(), "The token needs a login for the self-test: log in to the current session first");
        return;
    }

    SelfTestReport report;
    {
        ProgressWindow progress(frame.Window(), progressObserver);
        BusyCursor busy;
        report = RunSelfTest(ck, slot, session, &progress);
    }
    if (!reportWindow)
        reportWindow = new SelfTestReportWindow(frame.Window());
    reportWindow->Show(report);
}
