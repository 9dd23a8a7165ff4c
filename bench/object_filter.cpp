// Times each keystroke in the object tree's "Filter :" field on a large token:
// the real main window (661x552) lists N token data objects (default 10000),
// labelled "object 00000" to "object N-1", with "Find All"; then the filter
// text "object 04217" is typed a character at a time and erased again with
// Backspace; then, from a new "Find All" again, a text that no object holds
// ("zz": every object leaves the tree with its lines) and the field emptied
// (every object back). Each keystroke is timed inside a running event loop, from the
// field's change to the object tree painted after it (or to the end of its
// handling when the tree has nothing to repaint). Before typing the field gets
// the focus, as a click into it gives it (that reads the objects' texts; timed
// apart). Every round starts from a
// new "Find All" (a whole tree with all its lines). Reported per keystroke: the
// median of the rounds with their range, and the slowest keystroke of all.
//   bench_object_filter [N]     BENCH_ROUNDS sets the number of rounds (default 5)
// Run under a display: xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench_object_filter
#include "BenchSupport.h"

#include "gui/ScriptedPrompts.h"

#include <wx/textctrl.h>

#include <cstdio>

using namespace bench;

namespace {

// Sets the filter field's text from a running event loop, as a keystroke
// does, and turns the loop until the tree has been painted after it (at most
// 0.5 s: a change that leaves the tree as it was paints nothing). The time
// from the change to that paint, or to the end of its handling.
double TypedInLoop(MainWindow& window, const wxString& text)
{
    struct State
    {
        wxGUIEventLoop* loop = nullptr;
        Clock::time_point start, handled, painted;
        bool paintSeen = false;
    };
    auto state = std::make_shared<State>();
    wxGUIEventLoop loop;
    state->loop = &loop;
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [state](wxTimerEvent&) {
        if (state->loop)
            state->loop->Exit();
    });
    window.frame->CallAfter([&, state] {
        state->start = Clock::now();
        window.frame->Pages().objectsPage->filterText->SetValue(text);
        state->handled = Clock::now();
        window.treePaints->afterNext = [state] {
            if (!state->loop)
                return;
            state->painted = Clock::now();
            state->paintSeen = true;
            state->loop->Exit();
        };
        guard.StartOnce(500);
    });
    loop.Run();
    state->loop = nullptr;
    guard.Stop();
    window.treePaints->afterNext = nullptr;
    return Between(state->start, state->paintSeen ? state->painted : state->handled);
}

// The field gets the focus, as a click into it gives it; the time its
// handling takes.
double ClickedInto(MainWindow& window)
{
    wxTextCtrl* field = window.frame->Pages().objectsPage->filterText;
    wxFocusEvent focus(wxEVT_SET_FOCUS, field->GetId());
    focus.SetEventObject(field);
    const auto start = Clock::now();
    field->ProcessWindowEvent(focus);
    return Seconds(start);
}

} // namespace

int main(int argc, char** argv)
{
    TestAppSession app(argc, argv);
    if (!app.IsOk())
        return 2;
    ScriptedPrompts::Scope prompts;
    const long size = argc > 1 ? std::atol(argv[1]) : 10000;

    SoftHsmEnv env;
    std::string shm;
    MainWindow window;
    if (!window.StartOnBenchToken(env, true, &shm))
        return 1;
    CK_FUNCTION_LIST_PTR f = window.Module();
    const auto start = Clock::now();
    for (long i = 0; i < size; ++i)
    {
        CK_OBJECT_CLASS cls = CKO_DATA;
        CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
        char label[32];
        const int length = std::snprintf(label, sizeof(label), "object %05ld", i);
        CK_BYTE value[32] = {1, 2, 3};
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_TOKEN, &yes, 1}, {CKA_PRIVATE, &no, 1},
                            {CKA_LABEL, label, static_cast<CK_ULONG>(length)}, {CKA_VALUE, value, sizeof(value)}};
        CK_OBJECT_HANDLE h = 0;
        if (f->C_CreateObject(window.session, t, 5, &h) != CKR_OK)
        {
            std::fprintf(stderr, "C_CreateObject failed\n");
            return 1;
        }
    }
    std::printf("created %ld token data objects in %.1f s\n", size, Seconds(start));

    // The texts the field holds after each keystroke: typed, then erased.
    const wxString typed = "object 04217";
    std::vector<wxString> texts;
    for (size_t i = 1; i <= typed.length(); ++i)
        texts.push_back(typed.Left(i));
    for (size_t i = typed.length(); i-- > 0;)
        texts.push_back(typed.Left(i));
    // After a new search: none, then all.
    const size_t afterSearch = texts.size();
    texts.push_back("zz");
    texts.push_back("");

    const int rounds = RoundCount(5);
    std::vector<std::vector<double>> times(texts.size());
    std::vector<long> shown(texts.size());
    std::vector<double> focusTimes;
    double slowest = 0;
    for (int round = 0; round < rounds; ++round)
    {
        window.frame->Pages().objectsPage->filterText->ChangeValue(wxString());
        window.FindAllInLoop();
        if (window.Objects() != size)
        {
            std::fprintf(stderr, "Find All listed %ld objects\n", window.Objects());
            return 1;
        }
        for (size_t k = 0; k < texts.size(); ++k)
        {
            if (k == afterSearch)
            {
                window.frame->Pages().objectsPage->filterText->ChangeValue(wxString());
                window.FindAllInLoop();
            }
            if (k == 0 || k == afterSearch)
                focusTimes.push_back(ClickedInto(window));
            const double t = TypedInLoop(window, texts[k]);
            times[k].push_back(t);
            slowest = std::max(slowest, t);
            shown[k] = window.Objects();
        }
    }
    std::printf("filter keystrokes over %ld objects, %d rounds (each after a new Find All):\n", size, rounds);
    for (size_t k = 0; k < texts.size(); ++k)
    {
        if (k == afterSearch)
            std::printf("  after a new Find All:\n");
        const Spread s = Spread::Of(times[k]);
        std::printf("  %-16s %6ld shown  %s\n", ("\"" + texts[k] + "\"").utf8_string().c_str(), shown[k],
                    s.Time("ms").c_str());
    }
    std::printf("slowest keystroke: %.3f s\n", slowest);
    std::printf("clicking into the field after a search (its objects' texts read): %s\n",
                Spread::Of(focusTimes).Time("ms").c_str());
    for (const RecordedMessage& message : prompts->messages)
        std::printf("unexpected message: %s\n", message.text.utf8_string().c_str());
    window.Stop();
    if (!shm.empty())
        RemoveTree(shm);
    return 0;
}
