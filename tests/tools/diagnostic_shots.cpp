// Pictures of the call statistics window and the self-test report for the
// README: `keystead_diagnostic_shots OUTDIR` under an X display with
// ImageMagick, SOFTHSM2_CONF naming a configuration with an initialized token
// "Keystead Demo" whose user PIN is 123456 (scripts/screenshot prepares one).
// Writes OUTDIR/call-statistics.png and OUTDIR/self-test-report.png.
#include "common/Ids.h"
#include "cryptoki/CryptokiObject.h"
#include "module/ModuleHost.h"
#include "operations/SelfTestCommands.h"
#include "sessions/SessionCommands.h"
#include "sessions/SessionData.h"
#include "slots/SlotCommands.h"
#include "ui/CallStatisticsWindow.h"
#include "ui/MyFrame.h"

#include <wx/app.h>
#include <wx/treectrl.h>
#include <wx/utils.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
// Carries the outcome from OnInit to main. OnInit returns false on success as well, so the
// toolkit's return value can't tell the two apart.
bool succeeded = false;
std::string outDir;

void Settle()
{
    // 20 rounds with a 25 ms pause take at least half a second, time for the X server to map and
    // paint windows.
    for (int i = 0; i < 20; ++i)
    {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        wxMilliSleep(25);
    }
}

bool Shoot(wxWindow* window, const std::string& file)
{
    const wxRect r = window->GetScreenRect();
    // A window of 800x600 at (10, 20) gives the geometry 800x600+10+20. The crop is taken from the
    // root window, so whatever lies over that rectangle is in the picture too.
    const std::string command = "import -window root -crop " + std::to_string(r.width) + "x" +
                                std::to_string(r.height) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y) +
                                " +repage '" + file + "'";
    if (std::system(command.c_str()) != 0)
    {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        return false;
    }
    std::printf("%s\n", file.c_str());
    return true;
}

class DiagnosticShots : public wxApp
{
public:
    bool OnInit() override
    {
        if (!wxApp::OnInit() || outDir.empty())
            return false;
        const std::string out = outDir;
        auto* frame = new MyFrame(nullptr, wxID_ANY, MyFrame::ApplicationTitle(), nullptr, wxPoint(0, 0));
        frame->Show();
        Settle();
        succeeded = Take(*frame, out);
        delete frame;
        return false;
    }

private:
    bool Take(MyFrame& frame, const std::string& out)
    {
        frame.Module().Load("/usr/lib/softhsm/libsofthsm2.so");
        if (!frame.Module().IsLoaded())
            return false;
        frame.Module().Initialize(nullptr);
        wxTreeCtrl* tree = frame.Slots().Tree();
        wxTreeItemIdValue cookie;
        wxTreeItemId demo;
        // The two nested walks need a cookie each. A slot is recognised by the text of one of its
        // child lines, and demo stays invalid if none matches.
        for (wxTreeItemId slot = tree->GetFirstChild(frame.Slots().Root(), cookie); slot.IsOk();
             slot = tree->GetNextChild(frame.Slots().Root(), cookie))
        {
            wxTreeItemIdValue lines;
            for (wxTreeItemId line = tree->GetFirstChild(slot, lines); line.IsOk(); line = tree->GetNextChild(slot, lines))
                if (tree->GetItemText(line) == "Token : Keystead Demo")
                    demo = slot;
        }
        if (!demo.IsOk())
            return false;
        // Selected first, because OpenSession is given no slot of its own.
        tree->SelectItem(demo);
        frame.Sessions().OpenSession(true);
        CSessionsListItemData* data = frame.Sessions().CurrentSessionData();
        if (!data)
            return false;
        CCryptoki& p11 = frame.Module().Cryptoki();
        // A mistyped PIN first: a failure in the table.
        CK_UTF8CHAR wrong[] = "654321";
        // The result is dropped on purpose, as this login is meant to fail. The length 6 leaves
        // out the terminating zero.
        p11.C_Login(data->sessionHandle, CKU_USER, wrong, 6);
        CK_UTF8CHAR pin[] = "123456";
        if (p11.C_Login(data->sessionHandle, CKU_USER, pin, 6) != CKR_OK)
            return false;

        // The self-test, its report beside the main window.
        wxCommandEvent selfTest(wxEVT_MENU, ID_SELF_TEST);
        // The handler runs inside this call, so the report window can be asked for right after it.
        frame.ProcessWindowEvent(selfTest);
        SelfTestReportWindow* report = frame.SelfTest().ReportWindow();
        if (!report)
            return false;
        report->SetPosition(wxPoint(0, 0));
        report->Raise();
        Settle();
        bool ok = Shoot(report, out + "/self-test-report.png");
        // Hidden so that it can't cover the statistics window, which is placed at the same corner.
        report->Hide();

        // The statistics of everything so far, the longest total first.
        CallStatisticsWindow& statistics = frame.CallStatisticsView();
        statistics.SetPosition(wxPoint(0, 0));
        statistics.Present();
        Settle();
        // Shoot stands before ok, so the second picture is taken even when the first one failed.
        ok = Shoot(&statistics, out + "/call-statistics.png") && ok;
        return ok;
    }
};
} // namespace

wxIMPLEMENT_APP_NO_MAIN(DiagnosticShots);

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    outDir = argv[1];
    // The toolkit sees only the program name. The base OnInit parses the command line and would
    // reject OUTDIR as an unexpected parameter, so it travels in outDir instead.
    int toolkitArgc = 1;
    wxEntry(toolkitArgc, argv);
    return succeeded ? 0 : 1;
}
