// What the benches share: wall and processor clocks, rounds of two sides run
// in alternating order with the median and range of the rounds' own ratios,
// recording the module calls of a real search and replaying them, and the
// main window on a token: shown, painted, and searched inside a running event
// loop as a click on "Find All" would be.
#pragma once

#include "core/SoftHsmEnv.h"
#include "cryptoki/CryptokiObject.h"
#include "gui/TestApp.h"
#include "common/FrameServices.h"
#include "common/Ids.h"
#include "module/ModuleHost.h"
#include "objects/ObjectBrowser.h"
#include "objects/ObjectsPage.h"
#include "sessions/SessionCommands.h"
#include "sessions/SessionData.h"
#include "slots/SlotCommands.h"
#include "slots/SlotTree.h"
#include "ui/MyFrame.h"
#include "ui/MyLogWindow.h"
#include "ui/Settings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/treectrl.h>

namespace bench {

// ---- Clocks and rounds ---------------------------------------------------------------

using Clock = std::chrono::steady_clock;

inline double Seconds(const Clock::time_point& start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double Between(const Clock::time_point& from, const Clock::time_point& to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Processor time of this process, all its threads (the module's thread and the
// call layer's waits included). Other processes on a shared machine disturb it
// far less than wall time.
inline double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Median and range of a set of figures.
struct Spread
{
    double median = 0, low = 0, high = 0;

    static Spread Of(const std::vector<double>& v)
    {
        if (v.empty())
            return {};
        return {Median(v), *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
    }
    // "1.23x (1.20-1.27)"
    std::string Ratio() const
    {
        char text[64];
        std::snprintf(text, sizeof(text), "%.2fx (%.2f-%.2f)", median, low, high);
        return text;
    }
    // "950 (900-1000)"
    std::string Count() const
    {
        char text[96];
        std::snprintf(text, sizeof(text), "%.0f (%.0f-%.0f)", median, low, high);
        return text;
    }
    // "0.123 s (0.120-0.131)", in seconds, milliseconds or microseconds ("s", "ms", "us").
    std::string Time(const char* unit = "s") const
    {
        const double scale = unit[0] == 'm' ? 1e3 : unit[0] == 'u' ? 1e6 : 1;
        char text[96];
        std::snprintf(text, sizeof(text), "%.3f %s (%.3f-%.3f)", median * scale, unit, low * scale, high * scale);
        return text;
    }
};

// Wall and processor time of one run.
struct Time
{
    double wall = 0, cpu = 0;
};

template <typename F>
Time Timed(F&& run)
{
    const double cpu = CpuSeconds();
    const auto start = Clock::now();
    run();
    return {Seconds(start), CpuSeconds() - cpu};
}

// Rounds of two sides, A (the reference) and B. Round i runs A then B when i
// is even, B then A when it is odd, so that neither side always runs on
// caches the other warmed or after the other's garbage; a load from other
// processes falls on both sides of a round alike, and each round's own ratio
// B/A is kept.
class Rounds
{
public:
    template <typename A, typename B>
    void Run(A&& a, B&& b)
    {
        Time ta, tb;
        if (sides.size() % 2 == 0)
        {
            ta = Timed(a);
            tb = Timed(b);
        }
        else
        {
            tb = Timed(b);
            ta = Timed(a);
        }
        Add(ta, tb);
    }
    // A round whose two sides were timed elsewhere.
    void Add(Time a, Time b) { sides.push_back({a, b}); }

    size_t Count() const { return sides.size(); }
    const Time& A(size_t round) const { return sides[round].first; }
    const Time& B(size_t round) const { return sides[round].second; }

    Spread WallA() const { return Of([](const Pair& p) { return p.first.wall; }); }
    Spread CpuA() const { return Of([](const Pair& p) { return p.first.cpu; }); }
    Spread WallB() const { return Of([](const Pair& p) { return p.second.wall; }); }
    Spread CpuB() const { return Of([](const Pair& p) { return p.second.cpu; }); }
    Spread WallRatio() const { return Of([](const Pair& p) { return p.second.wall / p.first.wall; }); }
    Spread CpuRatio() const { return Of([](const Pair& p) { return p.second.cpu / p.first.cpu; }); }

    // "rounds' own ratios: 1.23x (1.20-1.27) wall, 1.25x (1.21-1.30) processor"
    std::string RatioText() const
    {
        return "rounds' own ratios: " + WallRatio().Ratio() + " wall, " + CpuRatio().Ratio() + " processor";
    }
    // "0.123 s [0.120 s]": the median wall time of a side, its processor time in brackets.
    static std::string SideText(const Spread& wall, const Spread& cpu)
    {
        char text[96];
        std::snprintf(text, sizeof(text), "%.3f s [%.3f s]", wall.median, cpu.median);
        return text;
    }

private:
    using Pair = std::pair<Time, Time>;
    template <typename F>
    Spread Of(F&& figure) const
    {
        std::vector<double> v;
        for (const Pair& p : sides)
            v.push_back(figure(p));
        return Spread::Of(v);
    }
    std::vector<Pair> sides;
};

// The number of rounds: BENCH_ROUNDS when it is set, `otherwise` if not.
inline int RoundCount(int otherwise)
{
    const char* given = std::getenv("BENCH_ROUNDS");
    return given && std::atoi(given) > 0 ? std::atoi(given) : otherwise;
}

// ---- Recording and replaying the calls of a search --------------------------------------

// A search's calls as the module saw them: the searches (C_FindObjectsInit,
// C_FindObjects, C_FindObjectsFinal) and the attribute reads, in order, with
// their templates as they were handed over (for a read, which entries asked for
// a value and the room given for it). Whatever the search makes of them (one
// attribute or many per call, lengths first or not, further searches for
// linked keys) the replay makes the same calls.
enum class Fn
{
    Init,
    Find,
    Final,
    Get
};

struct Call
{
    Fn fn = Fn::Init;
    CK_OBJECT_HANDLE object = 0;
    CK_ULONG maxObjects = 0;                   // Find: the room for handles
    std::vector<CK_ATTRIBUTE> attributes;      // Init and Get: the template (pValue only tells null or not)
    std::vector<std::vector<CK_BYTE>> values;  // Init: the template's values
};

struct Recording
{
    CK_FUNCTION_LIST_PTR real = nullptr;
    std::vector<Call> calls;
    CK_FUNCTION_LIST list{};

    static Recording& Current()
    {
        static Recording recording;
        return recording;
    }

    static CK_RV Init(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR t, CK_ULONG n)
    {
        Call call;
        call.fn = Fn::Init;
        for (CK_ULONG i = 0; i < n; ++i)
        {
            const auto* bytes = static_cast<const CK_BYTE*>(t[i].pValue);
            call.values.emplace_back(bytes, bytes + (bytes ? t[i].ulValueLen : 0));
            call.attributes.push_back(t[i]);
        }
        Current().calls.push_back(std::move(call));
        return Current().real->C_FindObjectsInit(s, t, n);
    }
    static CK_RV Find(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE_PTR h, CK_ULONG max, CK_ULONG_PTR count)
    {
        Call call;
        call.fn = Fn::Find;
        call.maxObjects = max;
        Current().calls.push_back(std::move(call));
        return Current().real->C_FindObjects(s, h, max, count);
    }
    static CK_RV Final(CK_SESSION_HANDLE s)
    {
        Call call;
        call.fn = Fn::Final;
        Current().calls.push_back(std::move(call));
        return Current().real->C_FindObjectsFinal(s);
    }
    static CK_RV Get(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n)
    {
        Call call;
        call.fn = Fn::Get;
        call.object = o;
        call.attributes.assign(t, t + n);
        Current().calls.push_back(std::move(call));
        return Current().real->C_GetAttributeValue(s, o, t, n);
    }

    // A copy of `module`'s function list that records what passes.
    CK_FUNCTION_LIST_PTR Start(CK_FUNCTION_LIST_PTR module)
    {
        real = module;
        calls.clear();
        list = *module;
        list.C_FindObjectsInit = Init;
        list.C_FindObjects = Find;
        list.C_FindObjectsFinal = Final;
        list.C_GetAttributeValue = Get;
        return &list;
    }

    // Calls of each kind: C_GetAttributeValue, and the searches' three functions.
    size_t CountOf(Fn fn) const
    {
        return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [fn](const Call& c) { return c.fn == fn; }));
    }
};

// Makes the recorded calls through `calls` (a function list or the call
// layer), with room for values and handles allocated as the search allocates
// it; `afterGet(call, template, count, rv)` sees each read's answer.
template <typename Calls, typename AfterGet>
void Replay(Calls& calls, CK_SESSION_HANDLE session, std::vector<Call>& recorded, AfterGet&& afterGet)
{
    std::vector<CK_OBJECT_HANDLE> handles;
    for (Call& call : recorded)
    {
        switch (call.fn)
        {
        case Fn::Init:
            for (size_t i = 0; i < call.attributes.size(); ++i)
                call.attributes[i].pValue = call.values[i].empty() ? nullptr : call.values[i].data();
            calls.C_FindObjectsInit(session, call.attributes.data(), static_cast<CK_ULONG>(call.attributes.size()));
            break;
        case Fn::Find:
        {
            handles.resize(std::max<CK_ULONG>(call.maxObjects, 1));
            CK_ULONG count = 0;
            calls.C_FindObjects(session, handles.data(), call.maxObjects, &count);
            break;
        }
        case Fn::Final:
            calls.C_FindObjectsFinal(session);
            break;
        case Fn::Get:
        {
            std::vector<CK_ATTRIBUTE> entries = call.attributes;
            size_t room = 0;
            for (const CK_ATTRIBUTE& entry : entries)
                if (entry.pValue)
                    room += entry.ulValueLen;
            std::vector<CK_BYTE> buffer(room + 1);
            size_t offset = 0;
            for (CK_ATTRIBUTE& entry : entries)
                if (entry.pValue)
                {
                    entry.pValue = buffer.data() + offset;
                    offset += entry.ulValueLen;
                }
            const CK_RV rv = calls.C_GetAttributeValue(session, call.object, entries.data(),
                                                       static_cast<CK_ULONG>(entries.size()));
            afterGet(call, entries.data(), static_cast<CK_ULONG>(entries.size()), rv);
            break;
        }
        }
    }
}

template <typename Calls>
void Replay(Calls& calls, CK_SESSION_HANDLE session, std::vector<Call>& recorded)
{
    Replay(calls, session, recorded, [](const Call&, CK_ATTRIBUTE*, CK_ULONG, CK_RV) {});
}

// ---- The main window ----------------------------------------------------------------------

// Counts the paints of a window.
class PaintCount
{
public:
    explicit PaintCount(wxWindow* window_) : window(window_)
    {
        window->Bind(wxEVT_PAINT, &PaintCount::OnPaint, this);
    }
    ~PaintCount() { window->Unbind(wxEVT_PAINT, &PaintCount::OnPaint, this); }
    int Count() const { return count; }
    // Called after the window's own painting of the paint that counts next.
    std::function<void()> afterNext;

private:
    void OnPaint(wxPaintEvent& event)
    {
        event.Skip();   // the window paints itself after this handler
        ++count;
        if (afterNext)
        {
            auto after = std::move(afterNext);
            afterNext = nullptr;
            window->CallAfter(after);
        }
    }
    wxWindow* window;
    int count = 0;
};

// Watches for the search's progress window: when it was shown and first
// painted, and where its Cancel button is on the screen.
class ProgressWatch : public wxEventFilter
{
public:
    ProgressWatch() { wxEvtHandler::AddFilter(this); }
    ~ProgressWatch() override { wxEvtHandler::RemoveFilter(this); }

    void Reset()
    {
        dialog = nullptr;
        shown = painted = false;
        shownAt = paintedAt = Clock::time_point();
        cancelX = cancelY = -1;
        open = false;
    }

    int FilterEvent(wxEvent& event) override
    {
        const wxEventType type = event.GetEventType();
        if (type != wxEVT_SHOW && type != wxEVT_PAINT)
            return Event_Skip;
        auto* window = wxDynamicCast(event.GetEventObject(), wxDialog);
        if (!window || window->GetTitle() != "Find Objects")
            return Event_Skip;
        if (type == wxEVT_SHOW)
        {
            const bool isShown = static_cast<wxShowEvent&>(event).IsShown();
            if (isShown && !shown)
            {
                shown = true;
                shownAt = Clock::now();
                dialog = window;
            }
            open = isShown;
        }
        else if (!painted && window == dialog)
        {
            painted = true;
            paintedAt = Clock::now();
            if (wxWindow* cancel = window->FindWindow(wxID_CANCEL))
            {
                const wxPoint at = cancel->GetScreenPosition();
                const wxSize size = cancel->GetSize();
                cancelX = at.x + size.x / 2;
                cancelY = at.y + size.y / 2;
            }
        }
        return Event_Skip;
    }

    wxDialog* dialog = nullptr;
    bool shown = false, painted = false;
    Clock::time_point shownAt, paintedAt;
    // The centre of Cancel on the screen, -1 until the window was painted;
    // read by another thread.
    std::atomic<int> cancelX{-1}, cancelY{-1};
    // The window is on the screen now.
    std::atomic<bool> open{false};
};

// When one "Find All" run inside an event loop reached each stage.
struct LoopSearch
{
    Clock::time_point start;       // the click's command starts
    Clock::time_point searchEnd;   // the command has returned: the tree is filled
    Clock::time_point painted;     // the tree was painted after that
    bool paintSeen = false;
    double cpu = 0;                // processor time from the start to the paint
};

// The main window on a module's token, shown at its size (661x552), with a
// session open on one slot.
struct MainWindow
{
    std::string configDir;
    std::unique_ptr<wxConfigBase> config;
    MyFrame* frame = nullptr;
    CK_SESSION_HANDLE session = 0;
    CK_SLOT_ID tokenSlot = 0;   // of the token StartOnBenchToken made
    std::unique_ptr<PaintCount> treePaints;

    // Opens a session on the slot `slot` (the first slot when it is none).
    bool Start(const wxString& module, const CK_SLOT_ID* slot = nullptr, bool readWrite = true)
    {
        configDir = MakeTempDir("keystead-bench");
        setenv("XDG_CONFIG_HOME", configDir.c_str(), 1);
        config = OpenSettings();
        frame = new MyFrame(nullptr, wxID_ANY, "bench", config.get());
        frame->GetMenuBar()->Check(ID_DISABLE_WAIT_THREAD, true);
        frame->Show();
        frame->Module().Load(module);
        frame->Module().Initialize(nullptr);
        if (!frame->Module().IsInitialized())
            return false;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId node = frame->Slots().Tree()->GetFirstChild(frame->Slots().Root(), cookie); node.IsOk();
             node = frame->Slots().Tree()->GetNextChild(frame->Slots().Root(), cookie))
        {
            auto* data = dynamic_cast<CSlotsListItemData*>(frame->Slots().Tree()->GetItemData(node));
            if (!slot || (data && data->slotID == *slot))
            {
                frame->Slots().Tree()->SelectItem(node);
                break;
            }
        }
        frame->Sessions().OpenSession(readWrite);
        if (frame->Sessions().Choice()->GetCount() == 0)
            return false;
        session = frame->Sessions().Open().At(0)->sessionHandle;
        treePaints = std::make_unique<PaintCount>(Tree());
        frame->Services().ShowPage(PAGE_OBJECTS);
        ProcessPendingEvents();
        return true;
    }

    // A SoftHSM2 token "bench" (SO PIN "12345678", user PIN "1234"), its store
    // in /dev/shm when `inMemory` and that is writable (the folder goes to
    // *shm, for the caller to remove), with a session open on it in this window
    // and the user logged in. False, with the reason on standard error, when
    // the token cannot be made or the session opened.
    bool StartOnBenchToken(SoftHsmEnv& env, bool inMemory, std::string* shm)
    {
        if (inMemory && access("/dev/shm", W_OK) == 0)
        {
            *shm = MakeTempDir("/dev/shm/keystead-bench");
            std::ofstream conf(env.Dir() + "/softhsm2.conf");
            conf << "directories.tokendir = " << *shm << "\nobjectstore.backend = file\nlog.level = ERROR\n";
        }
        std::string output;
        if (!env.InitToken("bench", "12345678", "1234", &tokenSlot, &output))
        {
            std::fprintf(stderr, "token: %s\n", output.c_str());
            return false;
        }
        if (!Start(SoftHsmEnv::ModulePath(), &tokenSlot))
            return false;
        CK_UTF8CHAR pin[] = "1234";
        Module()->C_Login(session, CKU_USER, pin, 4);
        return true;
    }

    void Stop()
    {
        treePaints.reset();
        delete frame;
        frame = nullptr;
        config.reset();
        RemoveTree(configDir);
    }

    CCryptoki& Cryptoki() { return frame->Module().Cryptoki(); }
    CK_FUNCTION_LIST_PTR Module() { return frame->Module().Cryptoki().GetFunctionList(); }
    wxTreeCtrl* Tree() { return frame->Pages().objectsPage->objectTree; }

    // Object nodes in the tree (the children of the class folders).
    long Objects()
    {
        wxTreeCtrl* tree = Tree();
        long objects = 0;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId folder = tree->GetFirstChild(tree->GetRootItem(), cookie); folder.IsOk();
             folder = tree->GetNextChild(tree->GetRootItem(), cookie))
            objects += static_cast<long>(tree->GetChildrenCount(folder, false));
        return objects;
    }

    // Turns the event loop until the object tree has been painted (at most
    // two seconds); false when no paint came.
    bool AwaitTreePaint()
    {
        const int before = treePaints->Count();
        return WaitUntil([&] { return treePaints->Count() > before; }, 2000);
    }

    // Clicks "Find All" from a running event loop, as the user's click does,
    // and lets the loop turn until the tree it filled has been painted; then
    // the loop ends. `onStart` learns when the click came.
    LoopSearch FindAllInLoop(const std::function<void(Clock::time_point)>& onStart = nullptr)
    {
        // What the loop's handlers write; a paint handled after the loop has
        // ended finds no loop and does nothing.
        struct State
        {
            LoopSearch result;
            wxGUIEventLoop* loop = nullptr;
        };
        auto state = std::make_shared<State>();
        wxGUIEventLoop loop;
        state->loop = &loop;
        wxTimer guard;   // ends the loop when no paint comes
        guard.Bind(wxEVT_TIMER, [state](wxTimerEvent&) {
            if (state->loop)
                state->loop->Exit();
        });
        double cpuStart = 0;
        frame->CallAfter([&, state] {
            wxButton* button = frame->Pages().objectsPage->findAllObjectsButton;
            wxCommandEvent click(wxEVT_BUTTON, button->GetId());
            click.SetEventObject(button);
            cpuStart = CpuSeconds();
            state->result.start = Clock::now();
            if (onStart)
                onStart(state->result.start);
            button->ProcessWindowEvent(click);
            state->result.searchEnd = Clock::now();
            treePaints->afterNext = [state] {
                if (!state->loop)
                    return;
                state->result.painted = Clock::now();
                state->result.paintSeen = true;
                state->loop->Exit();
            };
            guard.StartOnce(2000);
        });
        loop.Run();
        state->loop = nullptr;
        guard.Stop();
        treePaints->afterNext = nullptr;
        LoopSearch result = state->result;
        if (!result.paintSeen)
            result.painted = Clock::now();
        result.cpu = CpuSeconds() - cpuStart;
        return result;
    }
};

} // namespace bench
