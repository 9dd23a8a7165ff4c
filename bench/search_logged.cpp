// The module calls of an object search over 1,000 private data objects on
// SoftHSM2, logged in: made directly through the function list, and through
// CCryptoki with the log window shown (the event loop turning once after the
// search, as after a command). The calls are those of "Find All" itself: one
// search in the main window runs first with a function list that records every
// C_FindObjects* and C_GetAttributeValue call, and both sides replay that
// record, so the bench follows whatever calls the search makes. Each round runs
// both sides, the order changing every round; reported are the medians of each
// side and the median and range of the rounds' own ratios, in wall and
// processor time (the process's, all threads). Run the benches one at a time:
// the machine's other load shows in wall times.
// Run under a display: xvfb-run -a build/bench/bench_search_logged [objects] [rounds]
#include "BenchSupport.h"

#include "gui/ScriptedPrompts.h"

using namespace bench;

int main(int argc, char** argv)
{
    TestAppSession app(argc, argv);
    if (!app.IsOk())
        return 2;
    ScriptedPrompts::Scope prompts;
    const int objects = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    SoftHsmEnv env;
    MainWindow window;
    if (!window.StartOnBenchToken(env, false, nullptr))
        return 1;
    CK_FUNCTION_LIST_PTR f = window.Module();
    const CK_SESSION_HANDLE session = window.session;
    for (int i = 0; i < objects; ++i)
    {
        CK_OBJECT_CLASS cls = CKO_DATA;
        CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
        char label[32];
        const int labelLength = std::snprintf(label, sizeof(label), "data %d", i);
        CK_BYTE value[64] = {static_cast<CK_BYTE>(i)};
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_TOKEN, &no, sizeof(no)},
                            {CKA_PRIVATE, &yes, sizeof(yes)}, {CKA_LABEL, label, CK_ULONG(labelLength)},
                            {CKA_VALUE, value, sizeof(value)}};
        CK_OBJECT_HANDLE h = 0;
        if (f->C_CreateObject(session, t, 5, &h) != CKR_OK)
        {
            std::fprintf(stderr, "C_CreateObject failed\n");
            return 1;
        }
    }

    // The search's calls.
    Recording& recording = Recording::Current();
    window.Cryptoki().SetFunctionList(recording.Start(f));
    window.frame->ObjectBrowser().SearchObjects(AllObjects);
    window.Cryptoki().SetFunctionList(f);
    std::vector<Call>& calls = recording.calls;
    const long found = window.Objects();

    MyLogWindow* logWindow = window.frame->LogWindow();
    logWindow->Clear();
    logWindow->GetFrame()->SetSize(661, 552);
    logWindow->Show(true);
    ProcessPendingEvents();
    CCryptoki cryptoki;
    cryptoki.SetFunctionList(f);

    Rounds sides;   // A direct, B through the layer with the window shown
    std::vector<double> turn;
    for (int r = 0; r < rounds; ++r)
        sides.Run([&] { Replay(*f, session, calls); },
                  [&] {
                      Replay(cryptoki, session, calls);
                      const auto turnStart = Clock::now();
                      ProcessPendingEvents();
                      turn.push_back(Seconds(turnStart));
                  });
    // The same through the layer with verbose records off, and with the window hidden.
    double quiet = 0, hidden = 0;
    {
        wxLog::SetVerbose(false);
        auto start = Clock::now();
        Replay(cryptoki, session, calls);
        quiet = Seconds(start);
        wxLog::SetVerbose(true);
        logWindow->Show(false);
        start = Clock::now();
        Replay(cryptoki, session, calls);
        hidden = Seconds(start);
    }
    const double d = sides.WallA().median, l = sides.WallB().median, t = Median(turn);
    const double dc = sides.CpuA().median, lc = sides.CpuB().median;
    std::printf("search over %ld private data objects (%zu module calls, %.2f per object), median of %d rounds: direct "
                "%.3f s, through the call layer with the log window shown %.3f s, ratio %.2fx (%zu records in the "
                "window); of which the event loop's turn after the search (bringing the view up to date and drawing "
                "it) %.3f s\n",
                found, calls.size(), double(calls.size()) / double(found), rounds, d, l, l / d,
                logWindow->Store().RecordCount(), t);
    std::printf("processor time, median: direct %.3f s, logged with the window shown %.3f s, ratio %.2fx\n", dc, lc,
                lc / dc);
    std::printf("logged with the window shown / direct, %s\n", sides.RatioText().c_str());
    std::printf("one search through the layer with verbose records off %.3f s, with the log window hidden %.3f s\n",
                quiet, hidden);

    f->C_Logout(session);
    window.Stop();
    return 0;
}
