// Times "Refresh List" of the slot tree in the real main window, shown at its
// starting size, with logging on (the log window receiving every record) and
// the tree painted after each refresh, against the same module calls made
// directly through the function list. SoftHSM2 with two initialized tokens, the
// tree as a refresh leaves it (the root expanded): once as the tokens stand, once
// behind the test module with a token inserted or removed before each refresh,
// so that every refresh has a change to draw.
//
// The two sides run interleaved in rounds inside the event loop (round i: a
// batch of direct refreshes and a batch of logged ones, the order swapped every
// round), so that a load from other processes falls on both alike. Each round
// gives a ratio logged / direct, in wall time and in processor time of the
// whole process (the module's thread included); the median of the rounds'
// ratios is reported with their range.
// Run under a display: xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench_slot_refresh [rounds] [batch] [unchanged|changing]
// (both measurements without the third argument).
#include "core/LoadedModule.h"
#include "core/SoftHsmEnv.h"
#include "cryptoki/CryptokiObject.h"
#include "gui/TestApp.h"
#include "common/Ids.h"
#include "module/ModuleHost.h"
#include "sessions/SessionCommands.h"
#include "slots/SlotCommands.h"
#include "common/FrameServices.h"
#include "ui/MyFrame.h"
#include "ui/MyLogWindow.h"
#include "ui/Settings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>
#include <wx/config.h>
#include <wx/menu.h>
#include <wx/treectrl.h>

namespace {

struct Instant
{
    double wall;
    double cpu;
};

Instant Now()
{
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return {wall, double(cpu.tv_sec) + double(cpu.tv_nsec) * 1e-9};
}

Instant Since(const Instant& start)
{
    const Instant now = Now();
    return {now.wall - start.wall, now.cpu - start.cpu};
}

// The module calls one refresh makes; returns their number.
long DirectRefresh(CK_FUNCTION_LIST_PTR f)
{
    long calls = 0;
    CK_ULONG count = 0;
    f->C_GetSlotList(CK_FALSE, nullptr, &count), ++calls;
    std::vector<CK_SLOT_ID> slots(count);
    f->C_GetSlotList(CK_FALSE, slots.data(), &count), ++calls;
    for (CK_SLOT_ID slot : slots)
    {
        CK_SLOT_INFO info;
        f->C_GetSlotInfo(slot, &info), ++calls;
        if (!(info.flags & CKF_TOKEN_PRESENT))
            continue;
        CK_TOKEN_INFO token;
        if (f->C_GetTokenInfo(slot, &token) != CKR_OK && ++calls)
            continue;
        ++calls;
        CK_ULONG n = 0;
        f->C_GetMechanismList(slot, nullptr, &n), ++calls;
        std::vector<CK_MECHANISM_TYPE> types(n);
        f->C_GetMechanismList(slot, types.data(), &n), ++calls;
        for (CK_MECHANISM_TYPE type : types)
        {
            CK_MECHANISM_INFO mechanism{};
            f->C_GetMechanismInfo(slot, type, &mechanism), ++calls;
        }
    }
    return calls;
}

struct Summary
{
    double median;
    double low;
    double high;
};

Summary Summarize(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

struct Figures
{
    std::vector<double> directWall, directCpu, loggedWall, loggedCpu, wallRatio, cpuRatio;
};

// One measurement: the main window with the module at path loaded, `change`
// called before each refresh of either side.
void Measure(const char* title, const wxString& path, const std::function<void()>& change, int rounds, int batch)
{
    const std::string configDir = MakeTempDir("keystead-bench");
    setenv("XDG_CONFIG_HOME", configDir.c_str(), 1);
    auto config = OpenSettings();
    auto* frame = new MyFrame(nullptr, wxID_ANY, "bench", config.get());
    frame->SetSize(661, 552);
    frame->Show();
    frame->GetMenuBar()->Check(ID_DISABLE_WAIT_THREAD, true);
    frame->Module().Load(path);
    frame->Module().Initialize(nullptr);
    if (!frame->Module().IsInitialized())
    {
        std::fprintf(stderr, "could not initialize %s\n", static_cast<const char*>(path.utf8_str()));
        std::exit(1);
    }
    CK_FUNCTION_LIST_PTR f = frame->Module().Cryptoki().GetFunctionList();
    wxTreeCtrl* tree = frame->Slots().Tree();

    // Paints of the tree during the logged side: what the refreshes left to draw.
    long paints = 0;
    tree->Bind(wxEVT_PAINT, [&paints](wxPaintEvent& event) {
        ++paints;
        event.Skip();
    });

    long callsPerRefresh = 0;
    size_t recordsPerRefresh = 0;
    long loggedPaints = 0;
    Figures figures;
    auto direct = [&] {
        const Instant start = Now();
        for (int i = 0; i < batch; ++i)
        {
            change();
            callsPerRefresh = DirectRefresh(f);
        }
        return Since(start);
    };
    auto logged = [&] {
        const size_t records = frame->LogWindow()->Store().RecordCount();
        const long paintsBefore = paints;
        const Instant start = Now();
        for (int i = 0; i < batch; ++i)
        {
            change();
            frame->Slots().RefreshSlotTree();
            // What the refresh changed on screen is drawn, and the event loop
            // turns as it does after a click.
            tree->Update();
            ProcessPendingEvents();
        }
        const Instant spent = Since(start);
        recordsPerRefresh = (frame->LogWindow()->Store().RecordCount() - records) / batch;
        loggedPaints += paints - paintsBefore;
        return spent;
    };

    // Measured from inside the event loop, as a click on "Refresh List" runs.
    wxTheApp->CallAfter([&] {
        ProcessPendingEvents();
        direct();
        logged();   // warm-up of both sides
        loggedPaints = 0;
        for (int round = 0; round < rounds; ++round)
        {
            Instant d, l;
            if (round % 2 == 0)
            {
                d = direct();
                l = logged();
            }
            else
            {
                l = logged();
                d = direct();
            }
            figures.directWall.push_back(d.wall / batch);
            figures.directCpu.push_back(d.cpu / batch);
            figures.loggedWall.push_back(l.wall / batch);
            figures.loggedCpu.push_back(l.cpu / batch);
            figures.wallRatio.push_back(l.wall / d.wall);
            figures.cpuRatio.push_back(d.cpu > 0 ? l.cpu / d.cpu : 0);
        }
        wxTheApp->ExitMainLoop();
    });
    wxTheApp->MainLoop();

    const Summary dw = Summarize(figures.directWall), dc = Summarize(figures.directCpu);
    const Summary lw = Summarize(figures.loggedWall), lc = Summarize(figures.loggedCpu);
    const Summary rw = Summarize(figures.wallRatio), rc = Summarize(figures.cpuRatio);
    std::printf("%s: %zu slots, %ld module calls and %zu log records a refresh, window %dx%d shown, tree painted "
                "%ld times in %d refreshes; %d rounds of %d refreshes a side\n",
                title, tree->GetChildrenCount(frame->Slots().Root(), false), callsPerRefresh, recordsPerRefresh,
                frame->GetSize().x, frame->GetSize().y, loggedPaints, rounds * batch, rounds, batch);
    std::printf("  per refresh, median (min-max) of the rounds:\n");
    std::printf("    direct calls:          wall %.3f ms (%.3f-%.3f), processor %.3f ms (%.3f-%.3f)\n",
                dw.median * 1e3, dw.low * 1e3, dw.high * 1e3, dc.median * 1e3, dc.low * 1e3, dc.high * 1e3);
    std::printf("    Refresh List, painted: wall %.3f ms (%.3f-%.3f), processor %.3f ms (%.3f-%.3f)\n",
                lw.median * 1e3, lw.low * 1e3, lw.high * 1e3, lc.median * 1e3, lc.low * 1e3, lc.high * 1e3);
    std::printf("  P3 logged / direct: wall %.2fx (%.2f-%.2f), processor %.2fx (%.2f-%.2f); goal <= 2.5x\n",
                rw.median, rw.low, rw.high, rc.median, rc.low, rc.high);
    std::fflush(stdout);

    delete frame;
    config.reset();
    RemoveTree(configDir);
}

} // namespace

int main(int argc, char** argv)
{
    TestAppSession app(argc, argv);
    if (!app.IsOk())
        return 2;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const int batch = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const std::string only = argc > 3 ? argv[3] : "";

    SoftHsmEnv env;
    std::string output;
    if (!env.InitToken("first", "12345678", "1234", nullptr, &output) ||
        !env.InitToken("second", "12345678", "1234", nullptr, &output))
    {
        std::fprintf(stderr, "token: %s\n", output.c_str());
        return 1;
    }

    // The tokens as they stand: what "Refresh List" mostly finds.
    if (only.empty() || only == "unchanged")
        Measure("SoftHSM2, nothing changed", SoftHsmEnv::ModulePath(), [] {}, rounds, batch);

    if (!only.empty() && only != "changing")
        return 0;

    // The same tokens behind the test module, with a token inserted into and
    // removed from one more slot before every refresh of either side: each
    // refresh changes the tree, and the change is painted.
    TestModule tm;
    if (!tm.IsLoaded())
    {
        std::fprintf(stderr, "test module: %s\n", tm.Error().c_str());
        return 1;
    }
    tm.addSlot(1, 0, nullptr);
    bool present = false;
    Measure("test module in front of SoftHSM2, a token inserted or removed before each refresh", TestModulePath(),
            [&] {
                present = !present;
                tm.setTokenPresent(1, present);
            },
            rounds, batch);
    return 0;
}
